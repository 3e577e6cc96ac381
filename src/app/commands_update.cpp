// The update check on demand, and dismissing an announced version.
#include "app/commands.hpp"
#include "app/updater.hpp"
#include "core/settings.hpp"

namespace norvane::app {

namespace {

rt::Task<CommandResult> check_for_update(CommandContext, CommandCall) {
    auto info = co_await update::fetch_update_info(update::update_source());
    if (!info) co_return fail("Update check failed: " + info.error());
    co_return update::to_json(*info);
}

// Only the start-up check reads the dismissed version.
rt::Task<CommandResult> dismiss_update(CommandContext, CommandCall call) {
    auto version = arg_string(call, "version");
    if (!version) co_return fail(version.error());
    if (auto stored = core::set_dismissed_update_version(*version); !stored)
        co_return fail("Failed to dismiss update: " + stored.error());
    co_return nlohmann::json(nullptr);
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
    registry.set("check_for_update", check_for_update);
    registry.set("dismiss_update", dismiss_update);
}

}  // namespace norvane::app
