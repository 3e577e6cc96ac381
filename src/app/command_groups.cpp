// One line per group of commands; a group's file defines its register function.
#include "app/commands.hpp"

namespace norvane::app {

void register_tray_commands(CommandRegistry& registry);
void register_account_commands(CommandRegistry& registry);
void register_notification_commands(CommandRegistry& registry);
void register_teams_url_commands(CommandRegistry& registry);
void register_settings_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_log_commands(CommandRegistry& registry);

void register_command_groups(CommandRegistry& registry) {
    register_tray_commands(registry);
    register_account_commands(registry);
    register_notification_commands(registry);
    register_teams_url_commands(registry);
    register_settings_commands(registry);
    register_update_commands(registry);
    register_log_commands(registry);
}

}  // namespace norvane::app
