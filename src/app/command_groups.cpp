// One line per group of commands; a group's file defines its register function.
#include "app/commands.hpp"

namespace norvane::app {

void register_tray_commands(CommandRegistry& registry);

void register_command_groups(CommandRegistry& registry) {
    register_tray_commands(registry);
}

}  // namespace norvane::app
