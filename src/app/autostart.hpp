#pragma once
// Start at login for this program: the platform's autostart entry that starts it with
// "--minimized", named by the application id.

#include <filesystem>

#include "core/result.hpp"
#include "platform/autostart.hpp"

namespace norvane::app {

// The entry that starts `program --minimized`.
platform::AutostartEntry autostart_entry(const std::filesystem::path& program);

// Writes the entry for `program` (by default the running executable); replaces an old one.
Result<> enable_autostart(const std::filesystem::path& program = {});
// Removes the entry; success when there is none.
Result<> disable_autostart();

// At start: an entry that starts another program file (an older build or version, a moved
// install) is written again for `program` (by default the running one); without an entry
// nothing happens. Gives whether the entry was rewritten.
Result<bool> refresh_autostart(const std::filesystem::path& program = {});

}  // namespace norvane::app
