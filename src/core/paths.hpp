#pragma once
// Per-user folders (XDG base directories):
//   configuration  $XDG_CONFIG_HOME/norvane      (else ~/.config/norvane)
//   data           $XDG_DATA_HOME/norvane        (else ~/.local/share/norvane)
//   daily logs     <data>/log
//   debug.log      <data>/debug.log
// A relative XDG_* value is ignored, as the XDG rules require. Nothing here is cached: each
// call reads the environment again.
#include <filesystem>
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

// The configuration folder, not created.
Result<std::filesystem::path> config_dir_path();
// The configuration folder, created with its parents when missing (the folder itself 0700,
// since the secret store's fallback files live there too). Errors carry the system's text.
Result<std::filesystem::path> ensure_config_dir();

// The data folder, not created.
Result<std::filesystem::path> data_dir_path();
// The data folder, created when missing.
Result<std::filesystem::path> ensure_data_dir();
// The folder of the daily log files (<data>/log), created when missing.
Result<std::filesystem::path> ensure_log_dir();
// The full path of debug.log (<data>/debug.log); its folder is created when missing.
Result<std::filesystem::path> debug_log_path();

// Creates `dir` and its missing parents; a newly made last folder gets `mode`.
Result<void> create_folder(const std::filesystem::path& dir, std::filesystem::perms mode);

// Replaces the file at `path` with `content` so that a reader (or a crash) sees either the old
// or the new file, never a part: temp file in the same folder, fsync, rename, fsync the folder.
// The new file gets `mode`. A symbolic link at `path` is followed and its target replaced.
// Errors read "Failed to write <path>: <system text>".
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                     std::filesystem::perms mode);

}  // namespace norvane::core
