#pragma once
// Start at login. On Linux an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop,
// that starts the program with its arguments. Disabling removes the entry.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace norvane::platform {

struct AutostartEntry {
    std::string app_id;  // names the entry's file
    std::string name;
    std::string comment;
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program
};

// Where the entry lives (the folder is not created).
Result<std::filesystem::path> autostart_entry_path(std::string_view app_id);

// The whole entry as written to the file.
Result<std::string> autostart_entry_text(const AutostartEntry& entry);

// Writes the entry; replaces an old one.
Result<> enable_autostart(const AutostartEntry& entry);
// Removes the entry; success when there is none.
Result<> disable_autostart(std::string_view app_id);

// An entry that starts another program file (an older build or version, a moved install) is
// written again; without an entry nothing happens. Gives whether the entry was rewritten.
Result<bool> refresh_autostart(const AutostartEntry& entry);

}  // namespace norvane::platform
