#pragma once
// Making this program the user's handler of its own link schemes: the user's default for each
// in $XDG_CONFIG_HOME/mimeapps.list, naming the installed menu entry when it starts this very
// program, else a hidden desktop entry under $XDG_DATA_HOME/applications that starts it (a
// build-folder run). Other entries of both files are kept.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace norvane::app {

struct UrlSchemeTarget {
    std::filesystem::path applications_dir;   // where the desktop entry goes
    std::filesystem::path mimeapps_list;      // the user's default handlers
    std::filesystem::path executable;         // started with the link as its argument
    std::string desktop_id;                   // file name of the desktop entry
    std::vector<std::filesystem::path> system_data_dirs;   // where installed entries live
};

// The program's own entry for the current user (XDG folders, the running program).
Result<UrlSchemeTarget> default_url_scheme_target();

// Adds x-scheme-handler/<scheme> to the entry and makes the entry its default.
Result<> register_url_scheme(const UrlSchemeTarget& target, std::string_view scheme);

// One argument of an Exec line, quoted where it needs it (desktop entry rules).
std::string desktop_exec_arg(std::string_view arg);

// The program file a desktop entry's Exec line starts (a bare name is looked up on PATH);
// empty when the entry cannot be read or a bare name is not found on PATH.
std::filesystem::path desktop_entry_program(const std::filesystem::path& entry_file);

}  // namespace norvane::app
