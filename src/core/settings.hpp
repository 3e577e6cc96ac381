#pragma once
// The user's settings: one record kept as settings.json in the configuration folder.
// There is no copy in memory: every read loads the file, every change rewrites it whole.
// A missing file means the defaults; the settings of the older product are migrated once.
//
// Every load-change-save in this process runs under one lock (use modify_settings for your
// own), and saves replace the file atomically, so concurrent changes are never lost and an
// interrupted save never leaves a file that later loads reject.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace norvane::core {

// Base address of the backend's HTTP API (https origin, no path, no trailing slash).
inline constexpr std::string_view kDefaultBackendUrl = NORVANE_DEFAULT_BACKEND_URL;

struct Settings {
    bool sound_enabled = true;
    bool auto_start = false;
    std::string notification_position = "bottom_right";
    float ringtone_volume = 0.5f;
    std::optional<std::string> ringtone_path;
    std::string theme = "dark";
    std::string audio_device = "default";
    std::string backend_url{kDefaultBackendUrl};
    bool auto_open_action_url = true;
    bool allow_backend_sync = true;
    std::string auto_open_trigger = "after_accept";
    std::uint32_t auto_open_delay_seconds = 0;
    std::optional<std::string> ringtone;
    bool ringtone_enabled = true;
    bool use_native_notifications = false;
    float notification_scale = 1.0f;
    std::optional<std::string> dismissed_update_version;

    bool operator==(const Settings&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using S = Settings;
        return json::record(
            "Settings", field("sound_enabled", &S::sound_enabled).or_default(),
            field("auto_start", &S::auto_start).or_default(),
            field("notification_position", &S::notification_position).or_default(),
            field("ringtone_volume", &S::ringtone_volume).or_default(), field("ringtone_path", &S::ringtone_path),
            field("theme", &S::theme).or_default(), field("audio_device", &S::audio_device).or_default(),
            field("backend_url", &S::backend_url).or_default(),
            field("auto_open_action_url", &S::auto_open_action_url).or_default(),
            field("allow_backend_sync", &S::allow_backend_sync).or_default(),
            field("auto_open_trigger", &S::auto_open_trigger).or_default(),
            field("auto_open_delay_seconds", &S::auto_open_delay_seconds).or_default(), field("ringtone", &S::ringtone),
            field("ringtone_enabled", &S::ringtone_enabled).or_default(),
            field("use_native_notifications", &S::use_native_notifications).or_default(),
            field("notification_scale", &S::notification_scale).or_default(),
            field("dismissed_update_version", &S::dismissed_update_version));
    }
};

Settings default_settings();

// Full path of settings.json; creates the configuration folder.
Result<std::filesystem::path> settings_path();

// The stored record, a migrated one, or the defaults (nothing is written for the defaults).
Result<Settings> load_settings();

// Writes the record in the pretty form and prints "Settings saved".
Result<void> save_settings(const Settings& settings);

// Loads, applies `change` and saves, all under the settings lock. A load failure is returned
// and nothing is written.
Result<void> modify_settings(const std::function<void(Settings&)>& change);

// Saves `record` whole in place of the stored one, under the settings lock, and returns the
// record it replaced (the defaults when that could not be read). Nothing is written on failure.
Result<Settings> replace_settings(const Settings& record);

// Reads one whole JSON text as a Settings record (absent keys take their defaults).
Result<Settings> read_settings_json(std::string_view text);

// Reads the `newSettings` argument of the `update_settings` command (`args` is the command's
// argument object); errors are the command bridge's argument errors.
Result<Settings> settings_from_command_arg(const nlohmann::json& args);

// Compact JSON text, the reply of `get_settings`.
std::string serialize_settings(Settings settings);

Result<void> set_backend_url(std::string_view url);
Result<void> set_dismissed_update_version(std::string_view version);

// Getters: one field of load_settings(); on any load failure, silently, the field's default.
std::optional<std::string> ringtone_path_setting();
std::string backend_url_setting();
std::optional<std::string> dismissed_update_version_setting();

}  // namespace norvane::core
