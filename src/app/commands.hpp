#pragma once
// The command bridge: the 30 named commands the pages call.
//
// Bodies live in one file per group of commands, each with a
//   void register_<group>_commands(CommandRegistry&)
// listed once in command_groups.cpp.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

struct CommandContext {
    AppState state;
    std::shared_ptr<platform::AppHandle> app;
};

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
};

using CommandResult = Result<nlohmann::json>;
using CommandBody = std::function<rt::Task<CommandResult>(CommandContext ctx, CommandCall call)>;
// Delivers a call's outcome to the page; called once, from a worker thread.
using CommandReply = std::function<void(CommandResult)>;

inline constexpr std::array<std::string_view, 30> command_names = {
    "activate_device",
    "check_device_status",
    "get_backend_url",
    "get_device_info",
    "get_stored_token",
    "get_settings",
    "update_settings",
    "get_connection_status",
    "reconnect_websocket",
    "logout",
    "close_application",
    "update_tray_icon",
    "update_tray_tooltip",
    "open_url",
    "get_teams_app_url",
    "set_teams_app_url",
    "dismiss_update",
    "check_for_update",
    "refresh_token",
    "get_default_ringtones",
    "get_audio_devices",
    "test_ringtone",
    "stop_test_ringtone",
    "create_test_notification",
    "get_debug_logs",
    "clear_debug_logs",
    "accept_call",
    "reject_call",
    "close_notification_window",
    "save_debug_logs",
};

class CommandRegistry {
public:
    // Installs the body of one of the 30 commands; false for a name outside the table.
    bool set(std::string_view name, CommandBody body);
    // The body installed for `name`; nullptr when there is none.
    const CommandBody* find(std::string_view name) const;

private:
    std::unordered_map<std::string_view, CommandBody> bodies_;
};

// Every group's commands, in one registry.
CommandRegistry make_command_registry();
void register_command_groups(CommandRegistry& registry);

// Starts the call's task and returns true for one of the 30 names; false otherwise (the
// caller answers "Command <name> not found"). Never waits.
bool command_dispatcher(const CommandRegistry& registry, CommandContext ctx, CommandCall call, CommandReply reply);

// Reading arguments. Keys are taken exactly as spelled; the error names key and command.
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key);
Result<double> arg_number(const CommandCall& call, std::string_view key);
Result<nlohmann::json> arg_value(const CommandCall& call, std::string_view key);  // any non-null
std::string invalid_arg_error(const CommandCall& call, std::string_view key, std::string_view reason);

// Saving the log view's download: the user's download folder, the file's name for this
// moment, and a new file that never replaces an existing one (a taken name gets " (2)",
// " (3)", ... before the extension). The logs name callers and the user: a missing folder is
// made 0700 and the file 0600. Errors carry the path and the cause.
std::filesystem::path user_download_folder();
Result<std::filesystem::path> ensure_download_folder(const std::filesystem::path& folder);
std::string log_file_stem(std::chrono::system_clock::time_point now);
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view stem,
                                             std::string_view ext, std::string_view content);

}  // namespace norvane::app
