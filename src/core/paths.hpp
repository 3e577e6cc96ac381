#pragma once
// Per-user folders (XDG base directories):
//   configuration  $XDG_CONFIG_HOME/norvane      (else ~/.config/norvane)
//   data           $XDG_DATA_HOME/norvane        (else ~/.local/share/norvane)
//   daily logs     <data>/log
//   debug.log      <data>/debug.log
// A relative XDG_* value is ignored, as the XDG rules require. Nothing here is cached: each
// call reads the environment again.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace norvane::core {

inline constexpr std::string_view kAppFolder = "norvane";

// Folder names of the older product whose settings are migrated once, in search order.
inline constexpr std::string_view kOldAppFolders[] = {"vek-norvane", "VEK Norvane"};

// Base folders without the application part; fail with "Failed to get config directory" /
// "Failed to get data directory" when neither the XDG variable nor a home folder is known.
Result<std::filesystem::path> user_config_home();
Result<std::filesystem::path> user_data_home();

// $XDG_DATA_DIRS (absolute entries only), else the standard /usr/local/share and /usr/share.
std::vector<std::filesystem::path> system_data_dirs();

// The configuration folder, not created.
Result<std::filesystem::path> config_dir_path();
// The configuration folder, created with its parents when missing (the folder itself 0700,
// since the secret store's fallback files live there too). Errors carry the system's text.
Result<std::filesystem::path> ensure_config_dir();

// The data folder, not created.
Result<std::filesystem::path> data_dir_path();
// The data folder, created when missing. The logs in it name the user, callers and the device:
// it is kept to the user alone (0700), also when an earlier version made it wider.
Result<std::filesystem::path> ensure_data_dir();
// The folder of the daily log files (<data>/log), created when missing; 0700 like the data folder.
Result<std::filesystem::path> ensure_log_dir();
// The full path of debug.log (<data>/debug.log); its folder is created when missing.
Result<std::filesystem::path> debug_log_path();

// Opens (creating when missing) a file that only the user may read: new files get 0600, an
// existing file of ours with group or other bits is narrowed to 0600. `flags` as for open(2)
// (O_CREAT and O_CLOEXEC are added). Returns the descriptor; errors carry the system's text.
Result<int> open_private_file(const std::filesystem::path& path, int flags);

// Creates `dir` and its missing parents; a newly made last folder gets `mode`.
Result<void> create_folder(const std::filesystem::path& dir, std::filesystem::perms mode);

// Replaces the file at `path` with `content` so that a reader (or a crash) sees either the old
// or the new file, never a part: temp file in the same folder, fsync, rename, fsync the folder.
// The new file gets `mode`. A symbolic link at `path` is followed and its target replaced.
// Errors read "Failed to write <path>: <system text>".
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                     std::filesystem::perms mode);

// Removes what a save killed half-way left behind in `folder`: regular files named like the
// temporary files of replace_file_atomically for one of `names` ("." + name + "." + six
// letters or digits). Nothing else is touched. Returns how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::span<const std::string> names);

}  // namespace norvane::core
