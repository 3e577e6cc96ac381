#pragma once
// Making a program the user's handler of link schemes: the user's default for each in
// $XDG_CONFIG_HOME/mimeapps.list, naming the installed menu entry when it starts this very
// program, else a hidden desktop entry under $XDG_DATA_HOME/applications that starts it (a
// build-folder run). Other entries of both files are kept.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace norvane::platform {

struct UrlSchemeTarget {
    std::filesystem::path applications_dir;               // where the desktop entry goes
    std::filesystem::path mimeapps_list;                  // the user's default handlers
    std::filesystem::path executable;                     // started with the link as its argument
    std::string desktop_id;                               // file name of the desktop entry
    std::vector<std::filesystem::path> system_data_dirs;  // where installed entries live
    std::string app_name;                                 // the entry's Name
};

// The entry of `executable` for the current user (XDG folders).
Result<UrlSchemeTarget> user_url_scheme_target(const std::filesystem::path& executable, std::string desktop_id,
                                               std::string app_name);

// Adds x-scheme-handler/<scheme> to the entry and makes the entry its default.
Result<> register_url_scheme(const UrlSchemeTarget& target, std::string_view scheme);

}  // namespace norvane::platform
