#pragma once
// Where the running program and its data are. The same executable runs from the build folder
// (data in "resources" beside it) and from an installed tree (data in <prefix>/share/norvane),
// and it names itself in the autostart entry and the link handler by a path that starts it.

#include <filesystem>

#include "core/result.hpp"

namespace norvane::app {

// The running executable, from /proc/self/exe.
Result<std::filesystem::path> running_program();

// The program path behind a /proc/self/exe link text. After the file was replaced (a package
// upgrade, a rebuild) the kernel reports "<path> (deleted)"; the path itself then holds the
// program that starts from now on. Fails when no program file is left at that path.
Result<std::filesystem::path> program_path_from_link(const std::filesystem::path& link_text);

// The resource folder (sounds/, icons/, images/) of a program at `exe`: "resources" beside it
// in a build folder, else the installed data folder relative to the program's bin/ folder.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);

// The running program's resource folder ("resources" under the working folder when the
// program's own path cannot be read).
std::filesystem::path program_resource_dir();

}  // namespace norvane::app
