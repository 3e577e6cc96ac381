// Who is signed in and on which device: the backend's view of this device, the stored
// sign-in, the device description and the configured backend address. Read-only, except
// that the first device description creates the device identifier.
// g++ 12 misreads the coroutine frames of Asio awaitables here as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/commands.hpp"
#include "connection/http_api.hpp"
#include "core/auth_token.hpp"
#include "core/device_identity.hpp"
#include "core/records/backend.hpp"
#include "core/settings.hpp"

namespace norvane::app {

namespace {

using nlohmann::json;

rt::Task<CommandResult> check_device_status(CommandContext, CommandCall) {
    const std::string backend = core::backend_url_setting();
    auto token = core::stored_sign_in();
    if (!token) co_return fail(token.error());
    auto status = co_await connection::fetch_device_status(backend, token->token);
    if (!status) {
        // The front end tells the backend's answers from an unreachable backend by words, so a
        // failure to reach it always says "connect error".
        const auto& e = status.error();
        std::string why = e.kind == connection::ApiFailure::Unreachable ? "connect error: " + e.text : e.text;
        co_return fail("Failed to check device status: " + why);
    }
    co_return json::parse(core::serialize_device_status(*status));
}

rt::Task<CommandResult> get_stored_token(CommandContext, CommandCall) {
    auto token = core::load_auth_token();
    if (!token) co_return fail("Failed to get token: " + token.error());
    if (!*token) co_return json(nullptr);
    co_return json::parse(core::serialize_auth_token(**token));
}

rt::Task<CommandResult> get_device_info(CommandContext, CommandCall) {
    auto info = core::build_device_info();
    if (!info) co_return fail("Failed to get device info: " + info.error());
    co_return json::parse(core::serialize_device_info(*info));
}

rt::Task<CommandResult> get_backend_url(CommandContext, CommandCall) { co_return json(core::backend_url_setting()); }

}  // namespace

void register_account_commands(CommandRegistry& registry) {
    registry.set("check_device_status", check_device_status);
    registry.set("get_stored_token", get_stored_token);
    registry.set("get_device_info", get_device_info);
    registry.set("get_backend_url", get_backend_url);
}

}  // namespace norvane::app
