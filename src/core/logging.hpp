#pragma once
// The structured log: events with a level, a target (the emitting module's path, e.g.
// "norvane::auth") and a message, written to standard output and to a daily file
// "norvane.log.YYYY-MM-DD" (UTC date) through one target filter.
//
//   norvane::log::info("norvane::auth", "Stored '{}'", key);
//
// Events before init_logging (or after it failed) go nowhere. Any thread may log; each line
// is formatted whole and written with one call, so lines never interleave.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"

namespace norvane::log {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Built-in filter used when NORVANE_LOG is unset or does not parse.
inline constexpr std::string_view kDefaultFilter =
    "info,norvane::auth=debug,norvane::connection=debug,norvane::websocket=debug";
inline constexpr const char* kFilterEnv = "NORVANE_LOG";

// Comma-separated directives, each "level", "target=level" or "target" (all levels).
// Levels: trace, debug, info, warn, error, off (any case). The most specific target wins;
// a target covers itself and everything below it ("a::b" covers "a::b::c", not "a::bc").
// Targets no directive covers are off.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    // The filter of NORVANE_LOG's value: the built-in default when unset or not valid.
    static Filter from_env(const char* value);
    bool enabled(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;  // empty: every target
        int min_level;       // Level value, or 4 for off
    };
    std::vector<Directive> directives_;
};

// Set-up of the pipeline; init_logging fills it from the environment and the user folders.
struct Options {
    std::filesystem::path log_dir;
    Filter filter;
    bool color = true;
    // Time of each event; injectable so tests can cross midnight.
    std::function<std::chrono::system_clock::time_point()> now;
    // Receives each console line (with its line feed); default: standard output.
    std::function<void(std::string_view)> console;
};

// Once per process, first in the set-up: creates <data folder>/log, prints where it logs,
// opens today's file, installs the filter (NORVANE_LOG or the default), console colours
// unless NO_COLOR is non-empty, and the panic hook. A second call fails.
Result<void> init_logging();

// Installs (or replaces) the pipeline; for init_logging and tests. Fails when the log file
// cannot be opened, leaving the previous pipeline in place.
Result<void> install(Options options);
// Removes the pipeline (tests).
void uninstall();

// Whether NO_COLOR asks for plain console output (set, non-empty and UTF-8 text).
bool no_color_requested(const char* no_color_value);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::source_location where = std::source_location::current());

namespace detail {
template <typename... Args>
void emit(Level level, std::string_view target, const std::source_location& where, fmt::format_string<Args...> format,
          Args&&... args) {
    if (!enabled(level, target)) return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...), where);
}
}  // namespace detail

// debug/info/warn/error(target, format, args...): the caller's file and line are recorded.
#define NORVANE_LOG_LEVEL_FN(name, level)                                                 \
    template <typename... Args>                                                           \
    struct name {                                                                         \
        name(std::string_view target, fmt::format_string<Args...> format, Args&&... args, \
             std::source_location where = std::source_location::current()) {              \
            detail::emit(level, target, where, format, std::forward<Args>(args)...);      \
        }                                                                                 \
    };                                                                                    \
    template <typename... Args>                                                           \
    name(std::string_view, fmt::format_string<Args...>, Args&&...) -> name<Args...>;
NORVANE_LOG_LEVEL_FN(debug, Level::Debug)
NORVANE_LOG_LEVEL_FN(info, Level::Info)
NORVANE_LOG_LEVEL_FN(warn, Level::Warn)
NORVANE_LOG_LEVEL_FN(error, Level::Error)
#undef NORVANE_LOG_LEVEL_FN

// Panic hook: an uncaught exception or std::terminate is logged as ERROR
// "🚨 PANIC: {description}" (target norvane::logger), then the previous handler runs.
void install_panic_hook();
// The installed hook itself (a std::terminate handler).
[[noreturn]] void log_panic_hook();
// The description the hook logs for the exception being handled (or its absence).
std::string describe_current_exception();

// For every task and thread entry: logs an exception that escaped a task once, as the panic
// hook would (ERROR, target norvane::logger, "🚨 PANIC: task '{name}': {description}"), so one
// failing task never ends the process.
void log_task_failure(std::string_view task_name, std::exception_ptr error);

// Runs `fn`, catching and logging whatever it throws. True when it finished normally.
template <typename Fn>
bool run_guarded(std::string_view task_name, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        log_task_failure(task_name, std::current_exception());
        return false;
    }
}

}  // namespace norvane::log
