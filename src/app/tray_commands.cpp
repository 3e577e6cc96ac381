// The front end's tray commands: the icon picture and the tooltip.
#include <regex>

#include "app/commands.hpp"
#include "core/console.hpp"

namespace norvane::app {
namespace {

// Icon names become file names: only plain names are looked up.
bool is_plain_name(const std::string& name) {
    // The pattern allows 1 to 64 lowercase letters, digits or hyphens, and regex_match must match
    // the whole name, so a slash or ".." can never get in. Example: "mic-off" passes and "../x"
    // fails.
    static const std::regex pattern("[a-z0-9-]{1,64}");
    return std::regex_match(name, pattern);
}

// Reads "iconName" and loads "<resource dir>/icons/<name>-48.png" into the tray icon. A null
// result means success, and each failure returns its own message.
rt::Task<CommandResult> update_tray_icon(CommandContext ctx, CommandCall call) {
    auto name = arg_string(call, "iconName");
    if (!name) co_return fail(name.error());
    const auto path = ctx.app->resource_dir() / ("icons/" + *name + "-48.png");
    console_line("🎨 Updating tray icon to: " + *name + " (" + path.string() + ")");
    if (!is_plain_name(*name)) co_return fail("Failed to open icon file: invalid icon name");
    // The tray mutex is held across the null check and the update, so the icon cannot be swapped
    // or torn down between them.
    auto guard = co_await ctx.state.tray_icon->mutex.lock();
    auto tray = ctx.state.tray_icon->value;
    if (!tray) co_return fail("Tray icon not initialized");
    if (auto r = tray->set_icon_from_file(path); !r) co_return fail("Failed to open icon file: " + r.error());
    console_line("✅ Tray icon updated successfully");
    co_return nullptr;
}

rt::Task<CommandResult> update_tray_tooltip(CommandContext ctx, CommandCall call) {
    auto text = arg_string(call, "tooltip");
    if (!text) co_return fail(text.error());
    console_line("📝 Updating tray tooltip to: " + *text);
    // The tooltip takes the same lock as the icon command, so the two never change the tray at
    // once.
    auto guard = co_await ctx.state.tray_icon->mutex.lock();
    auto tray = ctx.state.tray_icon->value;
    if (!tray) co_return fail("Tray icon not initialized");
    if (auto r = tray->set_tooltip(*text); !r) co_return fail("Failed to set tray tooltip: " + r.error());
    console_line("✅ Tray tooltip updated successfully");
    co_return nullptr;
}

}  // namespace

// Each command is stored under the name the front end calls it by.
void register_tray_commands(CommandRegistry& registry) {
    registry.set("update_tray_icon", update_tray_icon);
    registry.set("update_tray_tooltip", update_tray_tooltip);
}

}  // namespace norvane::app
