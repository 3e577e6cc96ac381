// The Teams app address kept with the sign-in, and opening addresses with the system.
#include <boost/url/parse.hpp>

#include "app/commands.hpp"
#include "app/open_url.hpp"
#include "core/auth_token.hpp"
#include "core/console.hpp"

namespace norvane::app {

namespace {

// App links of the Teams web client: "https://" + host + "/l/app/" + app id.
constexpr std::string_view kTeamsAppLinkBase = "https://teams.microsoft.com/l/app/";

// The sign-in is read afresh on each call. A failed read, or a sign-in without an address, becomes
// a failure; otherwise the address goes back as a JSON string.
rt::Task<CommandResult> get_teams_app_url(CommandContext, CommandCall) {
    auto token = core::stored_sign_in();
    if (!token) co_return fail(token.error());
    if (!token->teams_app_url) co_return fail("No Teams app URL configured");
    co_return nlohmann::json(*token->teams_app_url);
}

rt::Task<CommandResult> set_teams_app_url(CommandContext, CommandCall call) {
    auto app_id = arg_string(call, "appId");
    if (!app_id) co_return fail(app_id.error());
    console_line("🔧 DEBUG: Setting Teams app URL with ID: " + *app_id);
    // The lock is taken before the read and kept until the coroutine returns. This makes the read,
    // the change and the store one step against anyone else holding this lock.
    auto lock = core::lock_sign_in();
    auto token = core::stored_sign_in();
    if (!token) co_return fail(token.error());
    // The identifier goes in as given: the backend hands out plain ids.
    token->teams_app_url = std::string(kTeamsAppLinkBase) + *app_id;
    // If the store fails, the new address stays only in this local copy and is lost.
    if (auto stored = core::store_auth_token(*token); !stored)
        co_return fail("Failed to store token: " + stored.error());
    console_line("✅ Teams app URL updated to: " + *token->teams_app_url);
    co_return nullptr;
}

// The address goes through open_url_checked, so this command obeys the same scheme rule as the
// tray's "Open phone" item.
rt::Task<CommandResult> open_url(CommandContext ctx, CommandCall call) {
    auto url = arg_string(call, "url");
    if (!url) co_return fail(url.error());
    console_line("🔗 Opening URL: " + *url);
    if (auto opened = open_url_checked(*ctx.app, *url); !opened)
        co_return fail("Failed to open URL: " + opened.error());
    co_return nullptr;
}

}  // namespace

// Returns nothing when the address may be opened, else the reason text. parse_uri wants an
// absolute URI, so "teams.microsoft.com/l/app" without a scheme is refused as not valid.
std::optional<std::string> url_refusal(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return "not a valid address (" + parsed.error().message() + ")";
    std::string scheme(parsed->scheme());
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "https" || scheme == "msteams") return std::nullopt;
    return "addresses of the scheme \"" + scheme + "\" are not opened (only http, https and msteams)";
}

Result<> open_url_checked(platform::AppHandle& app, std::string_view url) {
    // Only an accepted address reaches the platform; a refusal's reason becomes the failure text.
    if (auto why = url_refusal(url)) return fail(*why);
    return app.open_url(url);
}

void register_teams_url_commands(CommandRegistry& registry) {
    registry.set("get_teams_app_url", get_teams_app_url);
    registry.set("set_teams_app_url", set_teams_app_url);
    registry.set("open_url", open_url);
}

}  // namespace norvane::app
