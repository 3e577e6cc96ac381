#include "app/activation.hpp"

// g++ 12 misreads the coroutine frames of Asio awaitables here as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "app/connection_tasks.hpp"
#include "connection/activity_log.hpp"
#include "connection/cable_address.hpp"
#include "connection/http_api.hpp"
#include "connection/http_client.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"
#include "core/settings.hpp"
#include "core/urls.hpp"

namespace norvane::app {
namespace {

// After a failed activation nothing runs any more; unless someone started a connection task
// since, the status must not keep saying "reconnecting".
rt::Task<void> lower_flag_if_idle(AppState state) {
    auto task_guard = co_await state.websocket_task->mutex.lock();
    if (state.websocket_task->value) co_return;
    auto flag_guard = co_await state.is_reconnecting->mutex.lock();
    state.is_reconnecting->value = false;
}

// `raised` tells the caller that is_reconnecting was raised.
rt::Task<CommandResult> activate(CommandContext ctx, const std::string& code, const std::string& backend_url,
                                 bool& raised) {
    console_line("🔑 Starting device activation...");
    console_line("Received parameters - backend_url: " + connection::redacted_url(backend_url));
    // Refused before anything changes: the running connection keeps running.
    if (auto ok = check_backend_address(backend_url); !ok) co_return fail("Activation failed: " + ok.error());
    // The user's own action: a locked keyring may ask once, here.
    core::unlock_secret_store_for_user_action();

    {
        auto task_guard = co_await ctx.state.websocket_task->mutex.lock();
        if (auto old = std::exchange(ctx.state.websocket_task->value, std::nullopt)) {
            console_line("🔌 Aborting existing WebSocket connection before activation");
            old->abort();
        }
        auto flag_guard = co_await ctx.state.is_reconnecting->mutex.lock();
        ctx.state.is_reconnecting->value = true;
        raised = true;
    }

    auto device = core::build_device_info();
    if (!device) co_return fail("Failed to get device info: " + device.error());
    console_line("Device ID: " + device->device_id);
    console_line("Device Name: " + device->device_name);
    console_line("Platform: " + device->platform);

    auto reply = co_await connection::request_activation(backend_url, code, *device);
    // The backend's refusal already reads "Activation failed: ...": never the words twice.
    if (!reply) {
        const auto& e = reply.error();
        const bool refused = e.kind != connection::ApiFailure::Unreachable && e.kind != connection::ApiFailure::BadReply;
        co_return fail(refused ? e.text : "Activation failed: " + e.text);
    }
    // The reply's WebSocket address will carry the token: never store one that sends it in clear.
    if (auto ok = connection::check_websocket_address(reply->websocket_url); !ok)
        co_return fail("Activation failed: the backend gave an unusable WebSocket address: " + ok.error());

    core::AuthToken token{.token = reply->token,
                          .websocket_url = reply->websocket_url,
                          .user_id = reply->user.id,
                          .user_name = reply->user.name,
                          .user_email = reply->user.email,
                          .expires_at = reply->expires_at,
                          .teams_app_url = reply->teams_app_url};
    console_line("✅ Activation successful!");
    console_line("User: " + token.user_name + " (" + token.user_email + ")");
    if (auto r =
            [&] {
                auto lock = core::lock_sign_in();
                return core::store_auth_token(token);
            }();
        !r)
        co_return fail("Failed to store token: " + r.error());
    if (auto r = core::set_backend_url(backend_url); !r) co_return fail("Failed to save backend URL: " + r.error());
    console_line("✅ Backend URL saved: " + connection::redacted_url(backend_url));
    connection::debug_log_entry(*ctx.app, "info", "Device activated for " + token.user_name);

    const std::string user_name = token.user_name;
    co_await set_reconnecting(ctx.state.is_reconnecting, true);
    auto handle =
        rt::spawn([app = ctx.app, token = std::move(token), id = device->device_id,
                   flag = ctx.state.is_reconnecting]() { return activation_connection_task(app, token, id, flag); });
    co_await store_connection_task(ctx.state, handle);
    co_return "Device activated successfully for " + user_name;
}

rt::Task<CommandResult> activate_device(CommandContext ctx, CommandCall call) {
    auto code = arg_string(call, "code");
    if (!code) co_return fail(code.error());
    auto backend_url = arg_string(call, "backend_url");
    if (!backend_url) co_return fail(backend_url.error());
    bool raised = false;
    auto result = co_await activate(ctx, *code, *backend_url, raised);
    if (!result && raised) co_await lower_flag_if_idle(ctx.state);
    co_return result;
}

}  // namespace

Result<> check_backend_address(std::string_view backend_url) {
    auto parsed = boost::urls::parse_absolute_uri(backend_url);
    // The URL parser lets an IPv4 host run on into the path ("http://127.0.0.1.example.com"
    // reads as host 127.0.0.1, path ".example.com"): a path must begin with "/".
    if (!parsed || !parsed->has_authority() ||
        (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with("/")))
        return fail("the backend address is not a valid URL");
    if (parsed->scheme_id() == boost::urls::scheme::https) return {};
    if (parsed->scheme_id() == boost::urls::scheme::http) {
        if (core::is_loopback_host(*parsed)) return {};
        // Most often a mistyped local test server: say which host was not taken as this computer.
        return fail(
            "the backend address must be an https address; plain http is accepted only for this computer "
            "(localhost, 127.0.0.1 or [::1]), not for " +
            std::string(parsed->encoded_host()));
    }
    return fail("the backend address must be an https address");
}

void register_activation_commands(CommandRegistry& registry) { registry.set("activate_device", activate_device); }

}  // namespace norvane::app
