/*
 * Carries out logout and quit for the tray and for the logout and close_application commands,
 * which all call shutdown_application. It tells the backend the session ends, then keeps or clears
 * the stored sign-in. Quit then exits the program. Logout keeps the program open and tears down
 * everything tied to the old sign-in.
 */
#include "app/shutdown.hpp"

#include <chrono>

#include "app/call_actions.hpp"
#include "connection/activity_log.hpp"
#include "connection/outgoing.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"

namespace norvane::app {
namespace {

// After a logout nothing of the old sign-in may go on: its connection (or the start-up task
// still waiting for it), a ringing call, a call's window. The aborted task reports nothing,
// so the disconnect is reported here.
rt::Task<void> end_signed_out_connection(std::shared_ptr<platform::AppHandle> app, AppState state) {
    // The handle is taken out and the reconnect flag cleared while both locks are held, taken in
    // the order task then flag; abort and join follow with no lock held.
    std::optional<rt::TaskHandle> task;
    {
        auto task_guard = co_await state.websocket_task->mutex.lock();
        task = std::exchange(state.websocket_task->value, std::nullopt);
        auto flag_guard = co_await state.is_reconnecting->mutex.lock();
        state.is_reconnecting->value = false;
    }
    if (task) {
        console_line("🔌 Ending the connection of the signed-out user");
        task->abort();
        // Waits until the aborted task has finished before the disconnect is reported.
        co_await task->join();
    }
    stop_call_ringtone();
    // Every window whose label starts with "notification_" is closed, and close failures are
    // ignored.
    for (const auto& label : app->window_labels())
        if (label.starts_with("notification_")) (void)app->window_close(label);
    // Cleared only after the task has been joined, so nothing from that task can set it back
    // afterwards.
    state.is_connected->store(false, std::memory_order_seq_cst);
    (void)app->emit("websocket-disconnected",
                    nlohmann::json{{"attempt_count", 0}, {"message", "Logged out"}, {"phase", "Disconnected"}});
}

rt::Task<CommandResult> logout(CommandContext ctx, CommandCall) {
    connection::debug_log_entry(*ctx.app, "info", "User initiated logout");
    auto r = co_await shutdown_application(ctx.app, ShutdownKind::Logout, ctx.state);
    if (!r) co_return fail(r.error());
    // Success carries a JSON null.
    co_return nullptr;
}

rt::Task<CommandResult> close_application(CommandContext ctx, CommandCall) {
    auto r = co_await shutdown_application(ctx.app, ShutdownKind::Quit, ctx.state);
    if (!r) co_return fail(r.error());
    co_return nullptr;
}

}  // namespace

std::string_view shutdown_kind_name(ShutdownKind kind) { return kind == ShutdownKind::Logout ? "Logout" : "Quit"; }

rt::Task<Result<>> shutdown_application(std::shared_ptr<platform::AppHandle> app, ShutdownKind kind, AppState state) {
    const bool quit = kind == ShutdownKind::Quit;
    console_line("🚪 Initiating application shutdown (type: " + std::string(shutdown_kind_name(kind)) + ")");

    Result<> told;
    // Quit and logout send different notices, desktop_quit or desktop_disconnected, both keyed by
    // the device identifier, which is created here if none exists yet.
    if (auto device_id = core::get_or_create_device_id(); !device_id) {
        told = fail("Failed to get device ID: " + device_id.error());
    } else if (quit) {
        console_line("📤 Sending desktop_quit notification to backend...");
        told = connection::send_desktop_quit(*device_id);
    } else {
        console_line("📤 Sending desktop_disconnected notification to backend...");
        told = connection::send_desktop_disconnected(*device_id);
    }
    // A failure to tell the backend is only logged; the sign-in is still kept or cleared below.
    if (told)
        console_line("✅ Session closed successfully");
    else
        console_error("⚠️  Failed to close session gracefully: " + told.error());

    if (quit) {
        console_line("🔑 Keeping authentication token for restart");
    } else {
        console_line("🔑 Clearing authentication token...");
        // Cleared under the same sign-in lock that store_refreshed_token takes, so a refresh
        // finishing later finds no matching bearer and stores nothing.
        Result<> cleared = [] {
            auto lock = core::lock_sign_in();
            return core::clear_auth_token();
        }();
        if (!cleared) {
            // The backend has been told: the connection ends even though the sign-in stays.
            co_await rt::sleep_for(std::chrono::milliseconds(100));
            co_await end_signed_out_connection(app, state);
            co_return fail("Failed to clear token: " + cleared.error());
        }
        console_line("✅ Token cleared - returning to activation screen");
    }
    connection::debug_log_entry(*app, "info",
                                quit ? "Application closed - session ended (token kept for restart)"
                                     : "User logged out - token cleared (app remains open)");
    // A moment for the connection task to write the queued frame before the process ends.
    co_await rt::sleep_for(std::chrono::milliseconds(100));
    if (quit) {
        console_line("👋 Exiting application...");
        app->exit(0);
    } else {
        co_await end_signed_out_connection(app, state);
        console_line("✅ Logged out - application remains open");
    }
    co_return Result<>{};
}

void register_shutdown_commands(CommandRegistry& registry) {
    registry.set("logout", logout);
    registry.set("close_application", close_application);
}

}  // namespace norvane::app
