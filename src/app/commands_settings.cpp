// The user settings for the pages: read them, replace them whole, keep start-at-login in
// step with `auto_start` and sum up what changed in the log view.
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/autostart.hpp"
#include "app/commands.hpp"
#include "app/desktop_call_alerts.hpp"
#include "connection/activity_log.hpp"
#include "core/console.hpp"
#include "core/settings.hpp"

namespace norvane::app {

namespace {

using nlohmann::json;

std::string flag(bool b) { return b ? "true" : "false"; }

// The volume as a whole percentage (ties away from zero). Written from the rounded float, so
// a stored volume far outside 0..1 still reads as its own digits instead of overflowing.
std::string percent(float volume) {
    float rounded = std::round(volume * 100.0f);
    if (rounded == 0.0f) rounded = 0.0f;  // no "-0"
    return fmt::format("{:.0f}", rounded);
}

void switch_autostart(bool enabled) {
    if (enabled) {
        if (auto r = enable_autostart(); r)
            console_line("✅ Auto-start enabled");
        else
            console_error("❌ Failed to enable auto-start: " + r.error());
    } else {
        if (auto r = disable_autostart(); r)
            console_line("✅ Auto-start disabled");
        else
            console_error("❌ Failed to disable auto-start: " + r.error());
    }
}

// One text per compared setting that differs, in a fixed order; switches start-at-login
// when `auto_start` changed.
std::vector<std::string> apply_changes(const core::Settings& old_s, const core::Settings& new_s) {
    std::vector<std::string> changes;
    if (old_s.notification_position != new_s.notification_position)
        changes.push_back("Notification position: " + new_s.notification_position);
    if (old_s.sound_enabled != new_s.sound_enabled) changes.push_back("Sound enabled: " + flag(new_s.sound_enabled));
    if (old_s.ringtone_path != new_s.ringtone_path)
        changes.push_back("Ringtone: " + new_s.ringtone_path.value_or("default"));
    if (old_s.ringtone_volume != new_s.ringtone_volume)
        changes.push_back("Volume: " + percent(new_s.ringtone_volume) + "%");
    if (old_s.auto_start != new_s.auto_start) {
        changes.push_back("Auto start: " + flag(new_s.auto_start));
        switch_autostart(new_s.auto_start);
    }
    if (old_s.theme != new_s.theme) changes.push_back("Theme: " + new_s.theme);
    return changes;
}

rt::Task<CommandResult> get_settings(CommandContext, CommandCall) {
    auto settings = core::load_settings();
    if (!settings) co_return fail("Failed to load settings: " + settings.error());
    co_return json::parse(core::serialize_settings(*settings));
}

rt::Task<CommandResult> update_settings(CommandContext ctx, CommandCall call) {
    auto new_settings = core::settings_from_command_arg(call.args);
    if (!new_settings) co_return fail(new_settings.error());
    // Compared with the record it really replaced: a change the server pushes meanwhile
    // (modify_settings) lands wholly before or after this one, never in between. An unreadable
    // file is compared as the defaults; saving repairs it.
    auto replaced = core::replace_settings(*new_settings);
    if (!replaced) co_return fail("Failed to save settings: " + replaced.error());
    const core::Settings& old_settings = *replaced;

    if (old_settings.ringtone_path != new_settings->ringtone_path) prepare_call_ringtone(*ctx.app);
    const auto changes = apply_changes(old_settings, *new_settings);
    if (!changes.empty()) {
        std::string message = "Settings updated: ";
        for (std::size_t i = 0; i < changes.size(); ++i) message += (i ? ", " : "") + changes[i];
        connection::debug_log_entry(*ctx.app, "info", message);
        console_line("⚙️  " + message);
    }
    co_return json(nullptr);
}

}  // namespace

void register_settings_commands(CommandRegistry& registry) {
    registry.set("get_settings", get_settings);
    registry.set("update_settings", update_settings);
}

}  // namespace norvane::app
