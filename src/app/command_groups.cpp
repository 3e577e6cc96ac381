// One line per group of commands; a group's file defines its register function.
#include "app/commands.hpp"

namespace norvane::app {

// Each group's file defines its register function, which installs that group's bodies through
// CommandRegistry::set; names outside command_names are refused there and the refusal is not
// checked here.
void register_tray_commands(CommandRegistry& registry);
void register_account_commands(CommandRegistry& registry);
void register_notification_commands(CommandRegistry& registry);
void register_teams_url_commands(CommandRegistry& registry);
void register_settings_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_log_commands(CommandRegistry& registry);
void register_activation_commands(CommandRegistry& registry);
void register_connection_commands(CommandRegistry& registry);
void register_token_commands(CommandRegistry& registry);
void register_call_commands(CommandRegistry& registry);
void register_shutdown_commands(CommandRegistry& registry);

// Called by make_command_registry on a new registry. If two groups set the same name, set replaces
// the earlier body, so the group called later wins; for example, register_call_commands runs after
// register_notification_commands.
void register_command_groups(CommandRegistry& registry) {
    register_tray_commands(registry);
    register_account_commands(registry);
    register_notification_commands(registry);
    register_teams_url_commands(registry);
    register_settings_commands(registry);
    register_update_commands(registry);
    register_log_commands(registry);
    register_activation_commands(registry);
    register_connection_commands(registry);
    register_token_commands(registry);
    register_call_commands(registry);
    register_shutdown_commands(registry);
}

}  // namespace norvane::app
