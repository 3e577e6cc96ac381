/*
 * Routes leveled log events through one filter to a console sink and to a daily UTC file.
 * `install` builds an immutable `Pipeline` and publishes it through an atomic shared pointer. Each
 * `write` takes its own reference to that pipeline, so install or uninstall may happen while other
 * threads are logging. `write` formats one plain line and sends a coloured or plain copy to the
 * console. It then always sends the plain line to `DailyFile`, which switches files when the
 * event's day passes the open file's day. `init_logging` runs the set-up once per process, and the
 * terminate hook and task-failure logger report uncaught exceptions through the same `write`.
 */
#include "core/logging.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include <boost/locale/utf.hpp>

#include "core/console.hpp"
#include "core/paths.hpp"
#include "core/rfc3339.hpp"

namespace norvane::log {
namespace {

// Above the highest level (Error = 3), so the `>=` test in `Filter::enabled` never passes for a
// directive set to off.
constexpr int kOff = 4;

// Only spaces and tabs are stripped; other whitespace stays and then makes the item invalid.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Lower-casing is ASCII only. "trace" maps to Debug because no lower level exists. An unknown word
// yields nullopt, and that makes the whole filter text invalid.
std::optional<int> parse_level(std::string_view s) {
    std::string lower;
    for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (lower == "trace" || lower == "debug") return static_cast<int>(Level::Debug);
    if (lower == "info") return static_cast<int>(Level::Info);
    if (lower == "warn") return static_cast<int>(Level::Warn);
    if (lower == "error") return static_cast<int>(Level::Error);
    if (lower == "off") return kOff;
    return std::nullopt;
}

// Module paths: identifiers joined by "::".
bool valid_target(std::string_view s) {
    // Each "::"-separated segment must be non-empty and made only of letters, digits, '_' or '-'.
    // So "a::" and "a:b" both fail.
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t sep = s.find("::", start);
        std::string_view part = s.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part.empty()) return false;
        for (char c : part) {
            bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            if (!ok) return false;
        }
        if (sep == std::string_view::npos) return true;
        start = sep + 2;
    }
}

// The prefix must end at a segment boundary. "a::b" covers "a::b" and "a::b::c" but not "a::bc",
// and an empty directive target covers everything.
bool covers(std::string_view directive_target, std::string_view target) {
    if (directive_target.empty()) return true;
    if (!target.starts_with(directive_target)) return false;
    return target.size() == directive_target.size() || target.substr(directive_target.size()).starts_with("::");
}

// Padded to five characters so the columns after the level line up.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "?????";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

// Each thread draws its number once, on its first log call. Numbers start at 1 and stay fixed for
// the thread's life.
unsigned thread_number() {
    static std::atomic<unsigned> next{1};
    thread_local unsigned mine = next.fetch_add(1);
    return mine;
}

// The daily file: one open file at a time, moved to the new date's file by the first event
// at or after midnight UTC.
class DailyFile {
public:
    explicit DailyFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~DailyFile() {
        if (file_) std::fclose(file_);
    }
    DailyFile(const DailyFile&) = delete;
    DailyFile& operator=(const DailyFile&) = delete;

    // The file name comes from the UTC day of `t`. The new file is fully opened before the old one
    // is closed, so a failure leaves the current file and day in place.
    Result<void> open_for(std::chrono::system_clock::time_point t) {
        auto day = std::chrono::floor<std::chrono::days>(t);
        std::chrono::year_month_day ymd{day};
        auto path = dir_ / fmt::format("norvane.log.{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        // Only the user may read it: lines name the user, callers and the device.
        auto fd = core::open_private_file(path, O_WRONLY | O_APPEND);
        if (!fd) return fail("Failed to open log file: " + fd.error());
        // On success the FILE owns the descriptor; on failure the descriptor is closed here so it
        // does not leak. The "e" flag marks the stream close-on-exec.
        std::FILE* f = ::fdopen(*fd, "ae");
        if (!f) {
            const int err = errno;
            ::close(*fd);
            return fail(fmt::format("Failed to open log file {}: {}", path.string(), std::strerror(err)));
        }
        if (file_) std::fclose(file_);
        file_ = f;
        day_ = day;
        return {};
    }

    // The mutex makes rotation and the write one step for concurrent callers. Files switch only
    // when the event's day is later than the open day, so an event with an earlier time goes to
    // the current file. When reopening fails the line is dropped, and the next event tries again.
    void write(std::chrono::system_clock::time_point t, std::string_view line) {
        std::lock_guard lock(mutex_);
        if (!file_ || std::chrono::floor<std::chrono::days>(t) > day_) {
            if (!open_for(t)) return;  // the event is lost for this output
        }
        std::fwrite(line.data(), 1, line.size(), file_);
        // Flushed per line, so each line reaches the file before `write` returns.
        std::fflush(file_);
    }

private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    // The UTC day of the file now open; meaningful only while `file_` is non-null.
    std::chrono::sys_days day_{};
};

// Not changed after `install` publishes it; every writer reads it through its own shared
// reference.
struct Pipeline {
    Filter filter;
    bool color = true;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::string_view)> console;
    std::unique_ptr<DailyFile> file;
};

// Each `write` loads its own reference, so a pipeline replaced or removed mid-write stays alive
// until that write finishes.
std::atomic<std::shared_ptr<Pipeline>> g_pipeline;

// Serialises the default console so concurrent lines are never interleaved on standard output.
void write_stdout(std::string_view line) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The terminate handler that was active before this module's hook; null when none was recorded.
std::terminate_handler g_previous_terminate = nullptr;

}  // namespace

// The thread-local flag stops a second report if logging itself ends in terminate on the same
// thread. Errors while logging are swallowed. Control then passes to the previous handler, with
// abort as the end if that handler returns.
[[noreturn]] void log_panic_hook() {
    thread_local bool inside = false;
    if (!inside) {
        inside = true;
        try {
            write(Level::Error, "norvane::logger", "🚨 PANIC: " + describe_current_exception());
        } catch (...) {
        }
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

namespace {

std::once_flag g_init_once;

}  // namespace

// Splits on commas and skips empty items, so "info,,warn" is accepted. A bare word is tried as a
// level before a target, so a target named like a level needs "target=level". A bare target gets
// Debug, meaning all levels. Any bad item rejects the whole text, and text with no items returns
// nullopt. For example, "info,norvane::auth=debug" gives {"",Info} and {"norvane::auth",Debug}.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view item =
            trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Past the last item, start is set one beyond the end to leave the loop; a trailing comma
        // still yields one empty item, which is skipped.
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq != std::string_view::npos) {
            auto target = trim(item.substr(0, eq));
            auto level = parse_level(trim(item.substr(eq + 1)));
            if (!valid_target(target) || !level) return std::nullopt;
            filter.directives_.push_back({std::string(target), *level});
        } else if (auto level = parse_level(item)) {
            filter.directives_.push_back({"", *level});
        } else if (valid_target(item)) {
            filter.directives_.push_back({std::string(item), static_cast<int>(Level::Debug)});
        } else {
            return std::nullopt;
        }
    }
    if (filter.directives_.empty()) return std::nullopt;
    return filter;
}

Filter Filter::from_env(const char* value) {
    std::optional<Filter> filter = value ? parse(value) : std::nullopt;
    // The built-in default is assumed to parse, so its optional is dereferenced directly.
    return filter ? *filter : *parse(kDefaultFilter);
}

// The longest covering target wins. With the default filter, "norvane::auth::store" matches ""
// (Info) and "norvane::auth" (Debug); the longer one wins, so Debug is on. "other" matches only
// "", so Debug is off there. A target with no covering directive is disabled.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // Later directives of equal specificity win.
        if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
    }
    return best && static_cast<int>(level) >= best->min_level;
}

bool no_color_requested(const char* value) {
    if (value == nullptr || value[0] == '\0') return false;
    // A value that is not UTF-8 text counts as unset.
    std::string_view text(value);
    // Decodes the whole value, so a broken byte anywhere, even at the end, makes it count as
    // unset.
    for (auto p = text.begin(); p != text.end();) {
        auto c = boost::locale::utf::utf_traits<char>::decode(p, text.end());
        if (c == boost::locale::utf::illegal || c == boost::locale::utf::incomplete) return false;
    }
    return true;
}

// The new pipeline and its file are made complete before `store`, so a failed open returns early
// and leaves any earlier pipeline untouched. When `now` or `console` is not given, the system
// clock or standard output is used.
Result<void> install(Options options) {
    auto p = std::make_shared<Pipeline>();
    p->filter = std::move(options.filter);
    p->color = options.color;
    p->now = options.now ? std::move(options.now) : [] { return std::chrono::system_clock::now(); };
    p->console = options.console ? std::move(options.console) : write_stdout;
    p->file = std::make_unique<DailyFile>(options.log_dir);
    if (auto opened = p->file->open_for(p->now()); !opened) return opened;
    g_pipeline.store(std::move(p));
    return {};
}

void uninstall() { g_pipeline.store(nullptr); }

// `result` starts as the "already initialized" failure, because `call_once` skips the lambda on
// later calls. A first call that failed also counts as done, so a retry reports the same message
// instead of trying again.
Result<void> init_logging() {
    Result<void> result = fail("Logging is already initialized");
    std::call_once(g_init_once, [&] {
        // Checked on its own first so a missing data folder gets this specific message instead of
        // a folder-creation error.
        if (!core::data_dir_path()) {
            result = fail("Unable to determine config directory");
            return;
        }
        auto log_dir = core::ensure_log_dir();
        if (!log_dir) {
            result = fail(log_dir.error());
            return;
        }
        const std::filesystem::path& folder = *log_dir;
        console_line(fmt::format("📝 Initializing logging system at: {}", folder.string()));
        Options options;
        options.log_dir = folder;
        options.filter = Filter::from_env(std::getenv(kFilterEnv));
        options.color = !no_color_requested(std::getenv("NO_COLOR"));
        if (auto installed = install(std::move(options)); !installed) {
            result = installed;
            return;
        }
        // The hook is installed only after the pipeline exists, so a panic line always has
        // somewhere to go.
        install_panic_hook();
        info("norvane::logger", "🚀 Norvane v{}", NORVANE_VERSION);
        info("norvane::logger", "📝 Logging initialized successfully to: {}", folder.string());
        result = {};
    });
    return result;
}

bool enabled(Level level, std::string_view target) {
    auto p = g_pipeline.load();
    return p && p->filter.enabled(level, target);
}

// The filter is checked again because `write` can be called directly, not only through
// `detail::emit`.
void write(Level level, std::string_view target, std::string_view message, std::source_location where) {
    auto p = g_pipeline.load();
    if (!p || !p->filter.enabled(level, target)) return;
    // One time value serves both the timestamp and the file's day, so an injected clock also
    // drives rotation.
    auto now = p->now();
    auto time = core::format_rfc3339_micros(now);
    auto thread = fmt::format("ThreadId({:02})", thread_number());
    std::string_view file = where.file_name();
    // The path is trimmed to start at its last "src/". For example, "/home/u/p/src/core/auth.cpp"
    // becomes "src/core/auth.cpp", and a path without "/src/" stays whole.
    if (auto pos = file.rfind("/src/"); pos != std::string_view::npos) file.remove_prefix(pos + 1);

    const std::string text = escape_controls(message);
    std::string plain =
        fmt::format("{} {} {} {}: {}:{}: {}\n", time, level_text(level), thread, target, file, where.line(), text);
    try {
        if (p->color) {
            constexpr std::string_view dim = "\x1b[2m", reset = "\x1b[0m";
            p->console(fmt::format("{dim}{}{reset} {}{}{reset} {} {dim}{}:{reset} {dim}{}:{}:{reset} {}\n", time,
                                   level_colour(level), level_text(level), thread, target, file, where.line(), text,
                                   fmt::arg("dim", dim), fmt::arg("reset", reset)));
        } else {
            p->console(plain);
        }
    } catch (...) {
        // A failing console never stops the file output.
    }
    // The file always gets the plain line, even when the console threw.
    p->file->write(now, plain);
}

// The type name is demangled when possible, falling back to the raw name. The exception is
// rethrown only to reach `what()` when it derives from std::exception.
std::string describe_current_exception() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "std::terminate called without an active exception";
    std::string type = "unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
        type = status == 0 && demangled ? demangled : info->name();
        std::free(demangled);
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return fmt::format("uncaught exception of type {}: {}", type, e.what());
    } catch (...) {
        return fmt::format("uncaught exception of type {}", type);
    }
}

void install_panic_hook() {
    std::terminate_handler previous = std::set_terminate(log_panic_hook);
    // Skipping the hook itself means a second call cannot make the hook call itself as the
    // previous handler.
    if (previous != log_panic_hook) g_previous_terminate = previous;
}

void log_task_failure(std::string_view task_name, std::exception_ptr error) {
    // The same event as a panic of the whole process: the task's end is the panic's end.
    try {
        std::string what = "std::terminate called without an active exception";
        try {
            // The rethrow happens inside a try so `describe_current_exception` sees the task's
            // exception as current. A null pointer keeps the no-active-exception text.
            if (error) std::rethrow_exception(error);
        } catch (...) {
            what = describe_current_exception();
        }
        // The outer catch keeps any failure while logging from escaping back into the task runner.
        write(Level::Error, "norvane::logger", fmt::format("🚨 PANIC: task '{}': {}", task_name, what));
    } catch (...) {
    }
}

}  // namespace norvane::log
