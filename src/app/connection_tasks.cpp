/*
 * Starts, replaces and reports on the single connection task. Every task kind awaits run_manager,
 * which uses an installed runner or a default that builds fresh desktop call alerts, then lowers
 * is_reconnecting when the manager returns. reconnect_websocket checks the sign-in, aborts the
 * stored task, raises the flag, spawns a new task and stores its handle. get_connection_status
 * derives one word from the stored sign-in, is_connected and is_reconnecting. Start-up waits for a
 * readable keyring with a doubling delay, refreshes a token that is due and then runs the manager.
 */
#include "app/connection_tasks.hpp"

#include <algorithm>
#include <mutex>

#include "app/desktop_call_alerts.hpp"
#include "app/token_refresh.hpp"
#include "connection/activity_log.hpp"
#include "connection/connection_manager.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"

namespace norvane::app {
namespace {

std::mutex runner_mutex;
// A function-local static gives one runner slot; runner_mutex guards both installing and reading
// it.
ConnectionRunner& runner_slot() {
    static ConnectionRunner runner;
    return runner;
}

// Returns a copy taken under the lock and called after the lock is gone, so installing a runner
// never changes a manager run already in progress.
ConnectionRunner current_runner() {
    std::lock_guard lock(runner_mutex);
    if (runner_slot()) return runner_slot();
    return [](std::shared_ptr<platform::AppHandle> app, core::AuthToken token, std::string device_id) {
        connection::ManagerOptions options;
        options.alerts = make_call_alerts(app);
        return connection::run_connection_manager(std::move(app), std::move(token), std::move(device_id),
                                                  std::move(options));
    };
}

rt::Task<void> run_manager(std::shared_ptr<platform::AppHandle> app, core::AuthToken token, std::string device_id) {
    auto runner = current_runner();
    co_await runner(std::move(app), std::move(token), std::move(device_id));
    // A manager that swallowed our abort must not let the aborted task go on.
    co_await rt::throw_if_aborted();
}

rt::Task<CommandResult> reconnect_websocket(CommandContext ctx, CommandCall) {
    console_line("🔄 [RECONNECT] reconnect_websocket command invoked");
    connection::debug_log_entry(*ctx.app, "info", "User initiated reconnect");
    // The user's own action: a locked keyring may ask once, here.
    core::unlock_secret_store_for_user_action();

    // All checks come before the abort below, so a failing reconnect leaves any running connection
    // task untouched.
    auto loaded = core::stored_sign_in();
    if (!loaded) {
        console_error("❌ [RECONNECT] " + loaded.error());
        co_return fail(loaded.error());
    }
    core::AuthToken token = std::move(*loaded);
    if (core::is_token_expired(token, rt::clock().now())) {
        console_error("❌ [RECONNECT] Token is expired");
        co_return fail("Token expired. Please reactivate.");
    }
    auto device_id = core::get_or_create_device_id();
    if (!device_id) {
        console_error("❌ [RECONNECT] Failed to get device ID: " + device_id.error());
        co_return fail("Failed to get device ID: " + device_id.error());
    }

    {
        // The old handle is taken out and aborted under the task lock. The lock is then released
        // before the spawn, and store_connection_task aborts anything stored in between.
        auto guard = co_await ctx.state.websocket_task->mutex.lock();
        if (auto old = std::exchange(ctx.state.websocket_task->value, std::nullopt)) {
            console_line("🔄 [RECONNECT] Aborting previous WebSocket task");
            old->abort();
        }
    }
    console_line("🔄 [RECONNECT] Spawning new WebSocket connection task");
    // The flag is raised before the spawn, so a status query made before the task runs already
    // reads "reconnecting"; the task lowers it when its manager returns.
    co_await set_reconnecting(ctx.state.is_reconnecting, true);
    auto handle =
        rt::spawn([app = ctx.app, token = std::move(token), id = std::move(*device_id),
                   flag = ctx.state.is_reconnecting]() { return reconnect_connection_task(app, token, id, flag); });
    co_await store_connection_task(ctx.state, handle);
    console_line("✅ [RECONNECT] reconnect_websocket command completed");
    co_return nullptr;
}

rt::Task<CommandResult> get_connection_status(CommandContext ctx, CommandCall) {
    auto loaded = core::load_auth_token();
    if (!loaded) co_return fail("Error checking status: " + loaded.error());
    if (!*loaded) co_return "disconnected";
    // Precedence matters here: an expired or rejected token reports "expired" even while
    // is_connected is still set.
    if (core::is_token_expired(**loaded, rt::clock().now()) || connection::is_sign_in_rejected((*loaded)->token))
        co_return "expired";
    if (ctx.state.is_connected->load(std::memory_order_seq_cst)) co_return "connected";
    bool reconnecting = false;
    {
        auto guard = co_await ctx.state.is_reconnecting->mutex.lock();
        reconnecting = ctx.state.is_reconnecting->value;
    }
    co_return reconnecting ? "reconnecting" : "disconnected";
}

}  // namespace

// The loop ends only on success (which includes "no sign-in stored") or on an error other than
// locked or unavailable; those two are retried without end.
rt::Task<core::SecretResult<std::optional<core::AuthToken>>> load_sign_in_when_readable(platform::AppHandle& app) {
    std::chrono::milliseconds delay = kKeyringRetryFirst;
    // The delay after each failed attempt doubles up to the cap: 5, 10, 20, 40, 60, 60 seconds.
    for (bool told = false;; delay = std::min(delay * 2, kKeyringRetryMax)) {
        auto loaded = core::read_stored_auth_token();
        if (loaded) co_return loaded;
        const auto kind = loaded.error().kind;
        if (kind != core::SecretErrorKind::locked && kind != core::SecretErrorKind::unavailable) co_return loaded;
        std::string message = kind == core::SecretErrorKind::locked ? "Keyring locked: unlock it to connect"
                                                                    : "Keyring unavailable: " + loaded.error().text;
        if (!told) {
            told = true;
            console_error("⚠️  " + message);
            connection::debug_log_entry(app, "warning", message);
        } else {
            // Console only: the activity log says it once.
            console_line("🔁 " + message + " (checked again)");
        }
        // Again at every attempt: the window may not have listened the first time (the page
        // shows one notice for all of them).
        (void)app.emit("connection-retry-error", nlohmann::json{{"message", message}, {"terminal", false}});
        // The sleep comes after the reports, so the first failure is shown at once.
        co_await rt::sleep_for(delay);
    }
}

void set_connection_runner(ConnectionRunner runner) {
    std::lock_guard lock(runner_mutex);
    // An empty function here makes current_runner fall back to the default.
    runner_slot() = std::move(runner);
}

rt::Task<void> set_reconnecting(const ReconnectingFlag& flag, bool value) {
    auto guard = co_await flag->mutex.lock();
    flag->value = value;
}

rt::Task<void> store_connection_task(AppState state, rt::TaskHandle handle) {
    auto guard = co_await state.websocket_task->mutex.lock();
    // An abort here covers a task stored by someone else after the caller's own check.
    if (auto old = std::exchange(state.websocket_task->value, std::nullopt)) old->abort();
    state.websocket_task->value = std::move(handle);
}

rt::Task<void> startup_auto_connect(std::shared_ptr<platform::AppHandle> app, ReconnectingFlag is_reconnecting) {
    // Starting the program is the user's action: a locked keyring may ask once, here; the
    // retries below never ask.
    core::unlock_secret_store_for_user_action();
    auto loaded = co_await load_sign_in_when_readable(*app);
    // A read error or a missing sign-in ends start-up quietly, without raising the flag.
    if (!loaded || !*loaded) co_return;
    core::AuthToken token = std::move(**loaded);
    if (core::is_token_expired(token, rt::clock().now())) {
        console_line("Stored token is expired. Please reactivate.");
        connection::debug_log_entry(*app, "warning", "Stored token is expired — please reactivate");
        co_return;
    }
    // A refresh is tried only when it is due; expired tokens have already left above.
    if (core::token_needs_refresh(token, rt::clock().now())) co_await refresh_token_if_due(app);
    // The refresh may have stored a new token; without a readable one keep the first.
    if (auto again = core::load_auth_token(); again && *again) token = std::move(**again);

    console_line("Found valid stored token. Auto-connecting to WebSocket...");
    connection::debug_log_entry(*app, "info", "Auto-connecting with stored token...");
    auto device_id = core::get_or_create_device_id();
    if (!device_id) co_return;
    // The flag stays raised for the whole manager run and is lowered only when the manager
    // returns; an abort skips the lowering.
    co_await set_reconnecting(is_reconnecting, true);
    co_await run_manager(app, std::move(token), std::move(*device_id));
    co_await set_reconnecting(is_reconnecting, false);
}

rt::Task<void> activation_connection_task(std::shared_ptr<platform::AppHandle> app, core::AuthToken token,
                                          std::string device_id, ReconnectingFlag is_reconnecting) {
    // The flag was raised by whoever spawned this task; only the lowering happens here.
    co_await run_manager(std::move(app), std::move(token), std::move(device_id));
    co_await set_reconnecting(is_reconnecting, false);
}

rt::Task<void> reconnect_connection_task(std::shared_ptr<platform::AppHandle> app, core::AuthToken token,
                                         std::string device_id, ReconnectingFlag is_reconnecting) {
    console_line("🔄 [RECONNECT] WebSocket task started");
    co_await run_manager(std::move(app), std::move(token), std::move(device_id));
    console_line("🔄 [RECONNECT] WebSocket task ended");
    co_await set_reconnecting(is_reconnecting, false);
}

void register_connection_commands(CommandRegistry& registry) {
    registry.set("reconnect_websocket", reconnect_websocket);
    registry.set("get_connection_status", get_connection_status);
}

}  // namespace norvane::app
