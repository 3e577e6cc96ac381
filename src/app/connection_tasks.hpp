#pragma once
// The shell's connection tasks: the one started at start-up, after an activation and after a
// manual reconnect. At most one runs at a time; its handle sits in AppState::websocket_task.
// A task raises nothing itself except where noted; whoever spawns it raises is_reconnecting
// and the task lowers it when the manager returns. An aborted task takes no further step.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "core/auth_token.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

using ReconnectingFlag = std::shared_ptr<AsyncGuarded<bool>>;

// Runs the connection supervisor until it stops for good.
using ConnectionRunner =
    std::function<rt::Task<void>(std::shared_ptr<platform::AppHandle>, core::AuthToken, std::string device_id)>;

// The runner every task uses (default: connection::run_connection_manager). Tests install a
// fake; an empty function restores the default.
void set_connection_runner(ConnectionRunner runner);

// The stored sign-in for start-up. While the secret store cannot answer (a locked keyring, one
// that does not respond) it is asked again after 5, 10, 20, ... up to 60 seconds; each failed
// attempt is reported as a "connection-retry-error" event, the first also as a log entry.
inline constexpr std::chrono::milliseconds kKeyringRetryFirst{5000};
inline constexpr std::chrono::milliseconds kKeyringRetryMax{60000};
rt::Task<core::SecretResult<std::optional<core::AuthToken>>> load_sign_in_when_readable(platform::AppHandle& app);

rt::Task<void> startup_auto_connect(std::shared_ptr<platform::AppHandle> app, ReconnectingFlag is_reconnecting);
rt::Task<void> activation_connection_task(std::shared_ptr<platform::AppHandle> app, core::AuthToken token,
                                          std::string device_id, ReconnectingFlag is_reconnecting);
rt::Task<void> reconnect_connection_task(std::shared_ptr<platform::AppHandle> app, core::AuthToken token,
                                         std::string device_id, ReconnectingFlag is_reconnecting);

// Stores `handle` as the running connection task; a handle found there (a task stored by
// someone else meanwhile) is taken out and aborted first.
rt::Task<void> store_connection_task(AppState state, rt::TaskHandle handle);

// Sets is_reconnecting under its lock.
rt::Task<void> set_reconnecting(const ReconnectingFlag& flag, bool value);

// reconnect_websocket, get_connection_status.
void register_connection_commands(CommandRegistry& registry);

}  // namespace norvane::app
