// The log view's stored entries: read them all, or delete the file.
#include "app/commands.hpp"
#include "connection/debug_log.hpp"

namespace norvane::app {

namespace {

rt::Task<CommandResult> get_debug_logs(CommandContext, CommandCall) {
    auto entries = connection::read_debug_logs();
    if (!entries) co_return fail("Failed to load logs: " + entries.error());
    co_return nlohmann::json(std::move(*entries));
}

rt::Task<CommandResult> clear_debug_logs(CommandContext, CommandCall) {
    if (auto cleared = connection::clear_debug_log_file(); !cleared) co_return fail("Failed to clear logs: " + cleared.error());
    co_return nlohmann::json(nullptr);
}

}  // namespace

void register_log_commands(CommandRegistry& registry) {
    registry.set("get_debug_logs", get_debug_logs);
    registry.set("clear_debug_logs", clear_debug_logs);
}

}  // namespace norvane::app
