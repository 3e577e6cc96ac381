/*
 * Turns connection reports into front-end events, debug log entries and console lines. The free
 * helpers build the texts: level_name gives the entry type, level_marker and upper give the
 * console prefix, and state_event_payload and console_state_line give the phase texts.
 * FrontendEventListener emits app events and writes log entries, ConsoleListener prints, and
 * FanOutListener awaits its members one by one, so each report reaches them in list order.
 */
#include "connection/connection_listeners.hpp"

#include "connection/activity_log.hpp"
#include "core/console.hpp"

namespace norvane::connection {

// The trailing return covers a value outside the four enumerators, such as one cast from a raw
// byte.
std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Success: return "success";
    }
    return "info";
}

namespace {

std::string_view level_marker(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "ℹ️";
        case LogLevel::Warning: return "⚠️";
        case LogLevel::Error: return "❌";
        case LogLevel::Success: return "✅";
    }
    return "ℹ️";
}

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through as they are.
std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// Only Connected gets the fixed text; any other phase shows its error or, when there is none,
// "WebSocket disconnected".
nlohmann::json state_event_payload(const ConnectionState& state) {
    std::string message = state.phase == ConnectionPhase::Connected ? "WebSocket connected to ActionCable"
                                                                    : state.error.value_or("WebSocket disconnected");
    // nlohmann's object keeps keys in byte order: attempt_count, message, phase.
    return nlohmann::json{
        {"attempt_count", state.attempt_count}, {"message", message}, {"phase", std::string(phase_name(state.phase))}};
}

std::string console_state_line(const ConnectionState& state) {
    switch (state.phase) {
        case ConnectionPhase::Disconnected: return "🔌 Disconnected";
        // Attempt 3 prints "🔌 Connecting (attempt #3)".
        case ConnectionPhase::Connecting: return "🔌 Connecting (attempt #" + std::to_string(state.attempt_count) + ")";
        case ConnectionPhase::Connected: return "✅ Connected";
        case ConnectionPhase::FailedWillRetry:
            return "⚠️  Failed (will retry): " + state.error.value_or("Unknown error");
        case ConnectionPhase::FailedTerminal: return "❌ Failed (terminal): " + state.error.value_or("Unknown error");
    }
    return {};
}

// Warning with "slow" gives "⚠️ [WARNING] slow".
std::string console_log_line(LogLevel level, std::string_view message) {
    return std::string(level_marker(level)) + " [" + upper(level_name(level)) + "] " + std::string(message);
}

// --- FrontendEventListener --------------------------------------------------------------

rt::Task<void> FrontendEventListener::on_state_change(const ConnectionState& state) {
    // Connecting is not sent, so the front end sees only connected or disconnected, and every
    // failure phase arrives as "websocket-disconnected".
    if (state.phase == ConnectionPhase::Connecting) co_return;
    const char* event = state.phase == ConnectionPhase::Connected ? "websocket-connected" : "websocket-disconnected";
    (void)app_->emit(event, state_event_payload(state));
    co_return;
}

rt::Task<void> FrontendEventListener::on_error(std::string error, bool terminal) {
    // The emit result is dropped, which keeps the rule that a listener never reports a failure.
    nlohmann::json payload = {{"message", std::move(error)}, {"terminal", terminal}};
    (void)app_->emit(terminal ? "connection-terminal-error" : "connection-retry-error", payload);
    co_return;
}

rt::Task<void> FrontendEventListener::on_log(LogLevel level, std::string message) {
    // debug_log_entry both emits "debug-log" and appends to debug.log, so each message reaches the
    // log view and the file.
    debug_log_entry(*app_, level_name(level), message);
    co_return;
}

// --- ConsoleListener --------------------------------------------------------------------

rt::Task<void> ConsoleListener::on_state_change(const ConnectionState& state) {
    console_line(console_state_line(state));
    co_return;
}

rt::Task<void> ConsoleListener::on_error(std::string error, bool terminal) {
    // Errors go to standard error, with a marker that tells a terminal failure from one that will
    // be retried.
    console_error((terminal ? "❌ Terminal error: " : "⚠️  Retryable error: ") + error);
    co_return;
}

rt::Task<void> ConsoleListener::on_log(LogLevel level, std::string message) {
    console_line(console_log_line(level, message));
    co_return;
}

// --- FanOutListener ---------------------------------------------------------------------

rt::Task<void> FanOutListener::on_state_change(const ConnectionState& state) {
    // A member that suspends holds up the members after it, because none run concurrently.
    for (auto& m : members_) co_await m->on_state_change(state);
}

rt::Task<void> FanOutListener::on_error(std::string error, bool terminal) {
    // Each member receives its own copy of the error text, since the parameter is taken by value.
    for (auto& m : members_) co_await m->on_error(error, terminal);
}

rt::Task<void> FanOutListener::on_log(LogLevel level, std::string message) {
    for (auto& m : members_) co_await m->on_log(level, message);
}

}  // namespace norvane::connection
