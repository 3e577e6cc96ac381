#pragma once
// The log behind the window's log view: entries (id, message, timestamp, type) sent live to
// the front end as "debug-log" events and kept one JSON object per line in debug.log, which
// is cut back to its last 1000 lines once it grows beyond 5 MiB.
//
// Messages carry outside text (callers' names, server replies). One entry's line is held to
// 4 KiB by cutting its message with a visible mark, so 1000 lines stay under 5 MiB: a
// rotation then leaves room for many more entries instead of running again on the next one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "platform/app_handle.hpp"

namespace norvane::connection {

inline constexpr std::uintmax_t kDebugLogMaxBytes = 5'242'880;
inline constexpr std::size_t kDebugLogKeepLines = 1000;
// Longest line one entry takes in debug.log, line feed excluded.
inline constexpr std::size_t kDebugLogLineMaxBytes = 4096;

// A new entry: fresh random UUID, local time now ("%Y-%m-%d %H:%M:%S"), type and message
// (control characters written visibly, cut when the line would exceed kDebugLogLineMaxBytes).
nlohmann::json make_log_entry(std::string_view type, std::string_view message);

// Makes an entry, emits it as "debug-log" and appends it to debug.log. Never fails towards the
// caller: an emit failure is ignored, an append failure is printed to standard error.
void debug_log_entry(platform::AppHandle& app, std::string_view type, std::string_view message);

// Full path of debug.log; its folder is created on the way.
Result<std::filesystem::path> debug_log_path();

// Rotates when due, then appends the entry as one compact JSON line (its message cut when the
// line would exceed kDebugLogLineMaxBytes). A rotation cuts older over-long entries the same
// way; other lines it keeps as they are.
Result<void> append_debug_log(const nlohmann::json& entry);

// Every readable JSON line of debug.log, oldest first; an object without "id" gets a fresh one.
Result<std::vector<nlohmann::json>> read_debug_logs();

// Deletes debug.log; a missing file is success.
Result<void> clear_debug_log_file();

// Shortens long identifiers for log texts: under 25 bytes unchanged, else the first 10 bytes,
// "..." and the last 10 bytes, each cut moved inwards to a character boundary.
std::string mask_for_log(std::string_view text);

}  // namespace norvane::connection
