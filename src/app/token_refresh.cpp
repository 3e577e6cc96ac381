/*
 * Renews the bearer token through the backend, both from a background loop and from the
 * refresh_token command. Both paths hand the backend's answer to store_refreshed_token, which
 * writes it only while the stored sign-in still holds the refreshed bearer. The loop logs its
 * failures to the activity log and emits token-expired only when the backend rejects the token.
 * The command returns its failures to the caller.
 */
#include "app/token_refresh.hpp"

#include <fmt/format.h>

#include "connection/activity_log.hpp"
#include "connection/http_api.hpp"
#include "core/console.hpp"
#include "core/rfc3339.hpp"
#include "core/settings.hpp"

namespace norvane::app {
namespace {

rt::Task<CommandResult> refresh_token(CommandContext ctx, CommandCall) {
    // Any failure to obtain the stored sign-in becomes the command's error.
    auto loaded = core::stored_sign_in();
    if (!loaded) co_return fail(loaded.error());
    const core::AuthToken token = std::move(*loaded);
    const std::string backend = core::backend_url_setting();
    connection::debug_log_entry(
        *ctx.app, "info", "Manual token refresh (" + hours_left_text(token, rt::clock().now()) + "h remaining)...");
    auto response = co_await connection::refresh_auth_token(backend, token.token);
    if (!response) {
        connection::debug_log_entry(*ctx.app, "error", "Token refresh failed: " + response.error().text);
        co_return fail("Refresh failed: " + response.error().text);
    }
    auto stored = store_refreshed_token(token.token, response->token, response->expires_at);
    if (!stored) co_return fail("Failed to store token: " + stored.error());
    // False means the stored bearer no longer matched the one that was refreshed.
    if (!*stored) co_return fail("Failed to store token: the sign-in changed while the token was refreshed");
    connection::debug_log_entry(*ctx.app, "success", "Token refreshed — new expiry: " + response->expires_at);
    co_return "Token refreshed. New expiry: " + response->expires_at;
}

}  // namespace

std::string hours_left_text(const core::AuthToken& token, std::chrono::system_clock::time_point now) {
    double hours = 0.0;
    if (auto expiry = core::parse_rfc3339(token.expires_at)) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            *expiry - std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
        // Seconds are first cut to whole minutes, toward zero. So 45030 s gives 750 min and
        // "12.5", while -10799 s gives -179 min, -2.98 h, printed as "-3.0".
        hours = static_cast<double>(seconds.count() / 60) / 60.0;
    }
    return fmt::format("{:.1f}", hours);
}

Result<bool> store_refreshed_token(const std::string& old_bearer, const std::string& new_bearer,
                                   const std::string& new_expires_at) {
    // The lock spans the read, the comparison and the write, so a logout's clear cannot slip in
    // between them.
    auto lock = core::lock_sign_in();
    auto current = core::load_auth_token();
    if (!current) return fail(current.error());
    // No stored sign-in counts as changed, not as an error.
    if (!*current || (*current)->token != old_bearer) return false;
    core::AuthToken updated = **current;
    updated.token = new_bearer;
    updated.expires_at = new_expires_at;
    if (auto r = core::store_auth_token(updated); !r) return fail(r.error());
    return true;
}

rt::Task<void> refresh_token_if_due(std::shared_ptr<platform::AppHandle> app) {
    auto loaded = core::load_auth_token();
    // An unreadable store and an empty one both end the check silently.
    if (!loaded || !*loaded) co_return;
    const core::AuthToken token = std::move(**loaded);
    // Nothing is sent unless token_needs_refresh finds the token due at the current clock time.
    if (!core::token_needs_refresh(token, rt::clock().now())) co_return;
    const std::string backend = core::backend_url_setting();
    connection::debug_log_entry(*app, "info",
                                "Token expires in " + hours_left_text(token, rt::clock().now()) + "h — refreshing...");
    auto response = co_await connection::refresh_auth_token(backend, token.token);
    if (!response) {
        const auto& e = response.error();
        // Only the backend's refusal of the token (by status or in its own words) ends the
        // sign-in; anything else, an unreachable backend above all, is tried again later.
        if (e.kind == connection::ApiFailure::Unauthorized || e.kind == connection::ApiFailure::Forbidden ||
            e.backend_says("expired") || e.backend_says("unauthorized")) {
            // token-expired carries the fixed reactivation message; the stored token itself is
            // left in place.
            connection::debug_log_entry(*app, "warning", "Token refresh failed — please reactivate");
            (void)app->emit("token-expired", token_expired_payload());
        } else {
            connection::debug_log_entry(*app, "warning", "Token refresh failed (will retry): " + e.text);
        }
        co_return;
    }
    auto stored = store_refreshed_token(token.token, response->token, response->expires_at);
    if (!stored) {
        console_error("❌ Failed to store refreshed token: " + stored.error());
        co_return;
    }
    if (!*stored) {
        console_line("ℹ️  Sign-in changed during the token refresh; the refreshed token is discarded");
        co_return;
    }
    connection::debug_log_entry(*app, "success", "Token refreshed — new expiry: " + response->expires_at);
}

rt::Task<void> token_refresh_loop(std::shared_ptr<platform::AppHandle> app) {
    // The first check waits 1800 s. Each later one starts 3600 s after the previous check ended,
    // so a slow request pushes every following check back.
    co_await rt::sleep_for(kFirstRefreshCheck);
    for (;;) {
        co_await refresh_token_if_due(app);
        co_await rt::sleep_for(kRefreshCheckInterval);
    }
}

void register_token_commands(CommandRegistry& registry) { registry.set("refresh_token", refresh_token); }

}  // namespace norvane::app
