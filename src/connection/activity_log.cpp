#include "connection/activity_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <functional>
#include <fstream>
#include <mutex>
#include <system_error>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/console.hpp"
#include "core/json/text.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "runtime/runtime.hpp"

namespace fs = std::filesystem;

namespace norvane::connection {

namespace {

// One lock around append, rotation, read and clear, so concurrent entries never interleave
// with a rotation or get lost by it.
std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

std::string new_uuid() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

std::string local_timestamp() {
    std::time_t t = std::chrono::system_clock::to_time_t(rt::clock().now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string system_error_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::generic_category().message(errno);
}

// Bytes one byte of valid UTF-8 text takes inside a JSON string as dump_compact writes it.
std::size_t json_bytes(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t': return 2;
        default: return static_cast<unsigned char>(c) < 0x20 ? 6 : 1;  // \u00XX
    }
}

std::size_t json_bytes(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += json_bytes(c);
    return n;
}

// The message cut at a character boundary so that, with the mark that says how much went,
// it takes at most `budget` bytes in JSON.
std::string cut_message(std::string_view message, std::size_t budget) {
    auto mark = [](std::size_t dropped) { return " … [" + std::to_string(dropped) + " bytes cut]"; };
    const std::size_t longest_mark = mark(message.size()).size();
    budget = budget > longest_mark ? budget - longest_mark : 0;
    std::size_t kept = 0;
    for (std::size_t used = 0; kept < message.size();) {
        const std::size_t len = std::max<std::size_t>(core::utf8_sequence_length(message, kept), 1);
        const std::size_t cost = json_bytes(message.substr(kept, len));
        if (used + cost > budget) break;
        used += cost;
        kept += len;
    }
    return std::string(message.substr(0, kept)) + mark(message.size() - kept);
}

// Cuts the entry's message when its line would exceed kDebugLogLineMaxBytes. An entry without
// a text message is left as it is.
void fit_entry(nlohmann::json& entry, std::size_t line_size) {
    if (line_size <= kDebugLogLineMaxBytes || !entry.is_object()) return;
    auto message = entry.find("message");
    if (message == entry.end() || !message->is_string()) return;
    const auto& text = message->get_ref<const std::string&>();
    const std::size_t rest = line_size - json_bytes(text);
    *message = cut_message(text, rest < kDebugLogLineMaxBytes ? kDebugLogLineMaxBytes - rest : 0);
}

// The entry as one compact line, cut to the bound.
std::string entry_line(const nlohmann::json& entry) {
    std::string line = core::json::dump_compact(entry);
    if (line.size() <= kDebugLogLineMaxBytes) return line;
    nlohmann::json fitted = entry;
    fit_entry(fitted, line.size());
    return core::json::dump_compact(fitted);
}

// A line a rotation keeps: an over-long entry (left by an older version) is cut like a new
// one; any other line stays as it is.
std::string kept_line(std::string line) {
    if (line.size() <= kDebugLogLineMaxBytes) return line;
    auto value = core::json::parse_value(line);
    if (!value || !value->is_object() || !value->contains("message") || !(*value)["message"].is_string()) return line;
    return entry_line(*value);
}

// Lines as the log view's reader sees them: split at LF, a CR right before the LF dropped,
// a last line without LF kept; lines that are not valid UTF-8 are skipped. Each line goes to
// `take` as it is read, so no more than one line is held here.
Result<void> for_each_line(const fs::path& path, const std::function<void(std::string)>& take) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(system_error_text("Failed to open", path));
    std::string line;
    while (std::getline(in, line)) {
        bool ended_by_lf = !in.eof();
        if (ended_by_lf && !line.empty() && line.back() == '\r') line.pop_back();
        if (core::is_valid_utf8(line)) take(std::move(line));
    }
    if (in.bad()) return fail(system_error_text("Failed to read", path));
    return {};
}

// The kept lines go to a temporary file that then replaces debug.log, so a failed rotation
// leaves the log as it was instead of truncated. Only the last 1000 lines are held while
// reading, whatever the size of the file.
Result<void> rotate_locked(const fs::path& path, std::uintmax_t size) {
    console_line("📝 Rotating debug logs (file size: " + std::to_string(size) + " bytes)");
    std::deque<std::string> kept;
    std::size_t n = 0;
    auto read = for_each_line(path, [&](std::string line) {
        ++n;
        kept.push_back(kept_line(std::move(line)));
        if (kept.size() > kDebugLogKeepLines) kept.pop_front();
    });
    if (!read) return read;
    fs::path temp = path;
    temp += ".rotating";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return fail(system_error_text("Failed to create", temp));
        for (const auto& line : kept) out << line << '\n';
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return fail(system_error_text("Failed to write", temp));
        }
    }
    std::error_code ec;
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);  // it becomes debug.log
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail("Failed to replace " + path.string() + ": " + ec.message());
    }
    console_line("📝 Rotated logs: kept " + std::to_string(kept.size()) + " of " + std::to_string(n) + " entries");
    return {};
}

}  // namespace

nlohmann::json make_log_entry(std::string_view type, std::string_view message) {
    nlohmann::json entry{{"id", new_uuid()},
                         {"message", escape_controls(core::utf8_lossy(message))},
                         {"timestamp", local_timestamp()},
                         {"type", std::string(type)}};
    // The live view gets the same cut entry as the file.
    fit_entry(entry, core::json::dump_compact(entry).size());
    return entry;
}

void debug_log_entry(platform::AppHandle& app, std::string_view type, std::string_view message) {
    auto entry = make_log_entry(type, message);
    (void)app.emit("debug-log", entry);
    if (auto r = append_debug_log(entry); !r) console_error("Failed to save log entry: " + r.error());
}

Result<fs::path> debug_log_path() {
    if (!core::data_dir_path()) return fail("Failed to get base directories");
    auto dir = core::ensure_data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "debug.log";
}

Result<void> append_debug_log(const nlohmann::json& entry) {
    auto path = debug_log_path();
    if (!path) return fail(path.error());
    std::lock_guard lock(file_mutex());
    std::error_code ec;
    if (fs::exists(*path, ec)) {
        auto size = fs::file_size(*path, ec);
        if (!ec && size > kDebugLogMaxBytes) {
            if (auto r = rotate_locked(*path, size); !r) return r;
        }
    }
    std::string line = entry_line(entry);
    line.push_back('\n');
    auto fd = core::open_private_file(*path, O_WRONLY | O_APPEND);
    if (!fd) return fail(fd.error());
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(*fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = system_error_text("Failed to write", *path);
            ::close(*fd);
            return fail(error);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(*fd);
    return {};
}

Result<std::vector<nlohmann::json>> read_debug_logs() {
    auto path = debug_log_path();
    if (!path) return fail(path.error());
    std::lock_guard lock(file_mutex());
    std::error_code ec;
    auto status = fs::status(*path, ec);
    if (ec || !fs::exists(status)) return std::vector<nlohmann::json>{};
    std::vector<nlohmann::json> values;
    auto read = for_each_line(*path, [&](std::string line) {
        auto value = core::json::parse_value(line);
        if (!value) return;
        if (value->is_object() && !value->contains("id")) (*value)["id"] = new_uuid();
        values.push_back(std::move(*value));
    });
    if (!read) return fail(read.error());
    return values;
}

Result<void> clear_debug_log_file() {
    auto path = debug_log_path();
    if (!path) return fail(path.error());
    std::lock_guard lock(file_mutex());
    std::error_code ec;
    auto status = fs::symlink_status(*path, ec);
    if (ec || !fs::exists(status)) return {};
    if (!fs::remove(*path, ec) && ec) return fail("Failed to remove " + path->string() + ": " + ec.message());
    return {};
}

std::string mask_for_log(std::string_view text) {
    if (text.size() < 25) return std::string(text);
    const std::size_t head = core::utf8_boundary_before(text, 10);
    const std::size_t tail = core::utf8_boundary_after(text, text.size() - 10);
    return std::string(text.substr(0, head)) + "..." + std::string(text.substr(tail));
}

}  // namespace norvane::connection
