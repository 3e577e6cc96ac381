#pragma once
// How the connection manager reports what it does: phase changes, failures and progress
// messages, to the front end (app events and log entries), to the console, or to several
// listeners in turn.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection_state.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

enum class LogLevel : std::uint8_t { Info = 0, Warning = 1, Error = 2, Success = 3 };

// "info", "warning", "error", "success": the log entry type.
std::string_view level_name(LogLevel level);

// A listener never reports a failure to its caller.
class ConnectionListener {
public:
    virtual ~ConnectionListener() = default;
    virtual rt::Task<void> on_state_change(const ConnectionState& state) = 0;
    virtual rt::Task<void> on_error(std::string error, bool terminal) = 0;
    virtual rt::Task<void> on_log(LogLevel level, std::string message) = 0;
};

// App events for the front end and the shell, plus log entries.
class FrontendEventListener final : public ConnectionListener {
public:
    explicit FrontendEventListener(std::shared_ptr<platform::AppHandle> app) : app_(std::move(app)) {}
    rt::Task<void> on_state_change(const ConnectionState& state) override;
    rt::Task<void> on_error(std::string error, bool terminal) override;
    rt::Task<void> on_log(LogLevel level, std::string message) override;

private:
    std::shared_ptr<platform::AppHandle> app_;
};

// Console lines: states and log lines to standard output, errors to standard error.
class ConsoleListener final : public ConnectionListener {
public:
    rt::Task<void> on_state_change(const ConnectionState& state) override;
    rt::Task<void> on_error(std::string error, bool terminal) override;
    rt::Task<void> on_log(LogLevel level, std::string message) override;
};

// Passes each report to every member in list order, each awaited before the next.
class FanOutListener final : public ConnectionListener {
public:
    explicit FanOutListener(std::vector<std::shared_ptr<ConnectionListener>> members) : members_(std::move(members)) {}
    rt::Task<void> on_state_change(const ConnectionState& state) override;
    rt::Task<void> on_error(std::string error, bool terminal) override;
    rt::Task<void> on_log(LogLevel level, std::string message) override;

private:
    std::vector<std::shared_ptr<ConnectionListener>> members_;
};

// Payloads, exposed for the manager's own uses and for tests.
nlohmann::json state_event_payload(const ConnectionState& state);
std::string console_state_line(const ConnectionState& state);
std::string console_log_line(LogLevel level, std::string_view message);

}  // namespace norvane::connection
