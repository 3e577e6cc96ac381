#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop, that
// starts the program with "--minimized". Disabling removes the entry.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace norvane::app {

// Where the entry lives (the folder is not created).
Result<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line, quoted by the Desktop Entry rules when it needs it, with "%"
// doubled. Fails for characters an Exec line cannot carry (control characters).
Result<std::string> desktop_exec_argument(std::string_view arg);

// The Exec value as written to the file (the string-value escapes applied).
Result<std::string> desktop_exec_value(const std::vector<std::string>& argv);

// The whole entry that starts `program --minimized`.
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

// Writes the entry for `program` (by default the running executable); replaces an old one.
Result<> enable_autostart(const std::filesystem::path& program = {});
// Removes the entry; success when there is none.
Result<> disable_autostart();

// At start: an entry that starts another program file (an older build or version, a moved
// install) is written again for `program` (by default the running one); without an entry
// nothing happens. Gives whether the entry was rewritten.
Result<bool> refresh_autostart(const std::filesystem::path& program = {});

}  // namespace norvane::app
