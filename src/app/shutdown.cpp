#include "app/shutdown.hpp"

#include <chrono>

#include "connection/debug_log.hpp"
#include "connection/outgoing.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"

namespace norvane::app {
namespace {

rt::Task<CommandResult> logout(CommandContext ctx, CommandCall) {
    connection::debug_log_entry(*ctx.app, "info", "User initiated logout");
    auto r = co_await shutdown_application(ctx.app, ShutdownKind::Logout);
    if (!r) co_return fail(r.error());
    co_return nullptr;
}

rt::Task<CommandResult> close_application(CommandContext ctx, CommandCall) {
    auto r = co_await shutdown_application(ctx.app, ShutdownKind::Quit);
    if (!r) co_return fail(r.error());
    co_return nullptr;
}

}  // namespace

std::string_view shutdown_kind_name(ShutdownKind kind) { return kind == ShutdownKind::Logout ? "Logout" : "Quit"; }

rt::Task<Result<>> shutdown_application(std::shared_ptr<platform::AppHandle> app, ShutdownKind kind) {
    const bool quit = kind == ShutdownKind::Quit;
    console_line("🚪 Initiating application shutdown (type: " + std::string(shutdown_kind_name(kind)) + ")");

    Result<> told;
    if (auto device_id = core::get_or_create_device_id(); !device_id) {
        told = fail("Failed to get device ID: " + device_id.error());
    } else if (quit) {
        console_line("📤 Sending desktop_quit notification to backend...");
        told = connection::send_desktop_quit(*device_id);
    } else {
        console_line("📤 Sending desktop_disconnected notification to backend...");
        told = connection::send_desktop_disconnected(*device_id);
    }
    if (told) console_line("✅ Session closed successfully");
    else console_error("⚠️  Failed to close session gracefully: " + told.error());

    if (quit) {
        console_line("🔑 Keeping authentication token for restart");
    } else {
        console_line("🔑 Clearing authentication token...");
        if (auto cleared = core::clear_auth_token(); !cleared) co_return fail("Failed to clear token: " + cleared.error());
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
        console_line("✅ Logged out - application remains open");
    }
    co_return Result<>{};
}

void register_shutdown_commands(CommandRegistry& registry) {
    registry.set("logout", logout);
    registry.set("close_application", close_application);
}

}  // namespace norvane::app
