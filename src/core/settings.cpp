/*
 * Loads and saves the settings record as settings.json, reading it with plain POSIX calls and
 * writing it through replace_file_atomically. Each public entry point takes the process-wide
 * recursive lock and then calls load_locked or save_locked, so a load-change-save in
 * modify_settings or replace_settings cannot interleave with another one in this process. When
 * settings.json is absent, load_locked looks for an older product's settings.json under
 * kOldAppFolders and saves what it reads to the new path before returning it. The per-field
 * getters go through load_settings and return a given default on any failure.
 */
#include "core/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/console.hpp"
#include "core/paths.hpp"

namespace norvane::core {
namespace fs = std::filesystem;
namespace {

// Serialises every load-change-save of this process (see the header).
std::recursive_mutex g_settings_lock;

// Mode for a settings.json created fresh: read and write for the owner, read for group and others
// (0644).
constexpr fs::perms kNewFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Reads the whole file in 8 KiB chunks and retries a read interrupted by a signal. The descriptor
// is closed on every path, and errno is saved before close so the message reports the read's
// error. An empty file yields an empty string.
Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno)));
    std::string content;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(err)));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// Like "exists": true when the entry's metadata can be read, whatever kind it is.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // The error_code overload turns a permission or I/O error into false instead of throwing, so
    // such a path counts as absent.
    return fs::exists(path, ec);
}

// The first folder of kOldAppFolders, in that order, whose settings.json exists; nullopt when none
// does or the user configuration home cannot be found.
std::optional<fs::path> old_settings_file() {
    auto base = user_config_home();
    if (!base) return std::nullopt;
    for (std::string_view folder : kOldAppFolders) {
        fs::path candidate = *base / folder / "settings.json";
        if (entry_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

Result<void> save_locked(const Settings& settings) {
    auto path = settings_path();
    if (!path) return fail(std::move(path.error()));
    const std::string text = json::write_pretty(settings);
    // Keep the permissions the user gave an existing file.
    std::error_code ec;
    fs::perms mode = kNewFileMode;
    // A regular file already at the path keeps its permission bits. A new file, a non-regular
    // entry or a failed status gets kNewFileMode.
    if (auto st = fs::status(*path, ec); !ec && fs::is_regular_file(st)) mode = st.permissions();
    // A failed replace is returned as is, and "Settings saved" is not printed.
    if (auto written = replace_file_atomically(*path, text, mode); !written) return written;
    console_line("Settings saved");
    return {};
}

Result<Settings> load_locked() {
    auto path = settings_path();
    if (!path) return fail(std::move(path.error()));
    // A settings.json that is present but unreadable or unparsable is an error, not the defaults,
    // so modify_settings writes nothing over it. Migration runs only when no entry exists at the
    // path.
    if (entry_exists(*path)) {
        auto text = read_file(*path);
        if (!text) return fail(std::move(text.error()));
        return read_settings_json(*text);
    }
    const auto old = old_settings_file();
    if (!old) return default_settings();
    console_line("📦 Migrating settings from old path: " + old->string());
    auto text = read_file(*old);
    if (!text) return fail(std::move(text.error()));
    // A parse failure of the old file is returned without writing. Once the save succeeds,
    // settings.json exists and later loads no longer migrate; a failed save fails the whole load
    // even though the record was parsed.
    auto settings = read_settings_json(*text);
    if (!settings) return settings;
    if (auto saved = save_locked(*settings); !saved) return fail(std::move(saved.error()));
    return settings;
}

// Takes the lock through load_settings and swallows any load error. For example, an unreadable
// file makes backend_url_setting return kDefaultBackendUrl.
template <class T>
T field_or(T Settings::*member, T fallback) {
    auto settings = load_settings();
    return settings ? (*settings).*member : fallback;
}

}  // namespace

Settings default_settings() { return Settings{}; }

Result<fs::path> settings_path() {
    auto dir = ensure_config_dir();
    if (!dir) return dir;
    return *dir / "settings.json";
}

Result<Settings> load_settings() {
    std::lock_guard lock(g_settings_lock);
    return load_locked();
}

Result<void> save_settings(const Settings& settings) {
    std::lock_guard lock(g_settings_lock);
    return save_locked(settings);
}

Result<void> modify_settings(const std::function<void(Settings&)>& change) {
    // The lock is recursive, so a `change` callback that calls load_settings or a getter on the
    // same thread does not deadlock.
    std::lock_guard lock(g_settings_lock);
    auto settings = load_locked();
    if (!settings) return fail(std::move(settings.error()));
    // `change` runs with the lock held, so a callback that blocks stalls every other settings call
    // in the process.
    change(*settings);
    return save_locked(*settings);
}

Result<Settings> replace_settings(const Settings& record) {
    std::lock_guard lock(g_settings_lock);
    // A stored record that cannot be loaded is reported as the defaults, and `record` is still
    // written over it.
    Settings old = load_locked().value_or(default_settings());
    if (auto saved = save_locked(record); !saved) return fail(std::move(saved.error()));
    return old;
}

Result<Settings> read_settings_json(std::string_view text) { return json::read_text<Settings>(text); }

Result<Settings> settings_from_command_arg(const nlohmann::json& args) {
    constexpr std::string_view prefix = "invalid args `newSettings` for command `update_settings`: ";
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        // A null newSettings counts as missing, the same as an absent key or an `args` that is not
        // an object.
        if (auto it = args.find("newSettings"); it != args.end() && !it->is_null()) value = &*it;
    }
    if (value == nullptr)
        return fail(fmt::format("{}command update_settings missing required key newSettings", prefix));
    auto settings = json::read_value<Settings>(*value);
    // Record read errors follow the same prefix as the missing-key error.
    if (!settings) return fail(fmt::format("{}{}", prefix, settings.error()));
    return settings;
}

std::string serialize_settings(Settings settings) { return json::write(settings); }

Result<void> set_backend_url(std::string_view url) {
    // The lambda runs inside modify_settings, so the reference capture of `url` is still live when
    // its text is copied.
    return modify_settings([&](Settings& s) { s.backend_url = std::string(url); });
}

Result<void> set_dismissed_update_version(std::string_view version) {
    return modify_settings([&](Settings& s) { s.dismissed_update_version = std::string(version); });
}

std::optional<std::string> ringtone_path_setting() {
    return field_or(&Settings::ringtone_path, std::optional<std::string>{});
}

std::string backend_url_setting() { return field_or(&Settings::backend_url, std::string(kDefaultBackendUrl)); }

std::optional<std::string> dismissed_update_version_setting() {
    return field_or(&Settings::dismissed_update_version, std::optional<std::string>{});
}

}  // namespace norvane::core
