/*
 * Lists the shipped ringtones and finds their sound files. find_sound_file builds a list of
 * candidate paths, returns the first that exists and logs every attempt. find_ringtone_file runs
 * that search for each catalogue row, passing the app so its resource folder is tried first.
 * path_text turns paths into printable text for these logs.
 */
#include "audio/catalogue.hpp"

#include <system_error>

#include "core/console.hpp"
#include "core/utf8.hpp"
#include "platform/app_handle.hpp"

namespace norvane::audio {

// The header declares the size as 25, so adding or removing a row means changing both places.
const std::array<CatalogueEntry, 25> RINGTONE_CATALOGUE = {{
    {"Default", "ringtone-default.mp3"},
    {"iPhone 5", "ringtone-iphone5.mp3"},
    {"Ring Ring", "ringtone-ring-ring.mp3"},
    {"Samsung", "ringtone-samsung.mp3"},
    {"Teams - Bop", "Teams Ringtone - bop.mp3"},
    {"Teams - Bounce", "Teams Ringtone - bounce.mp3"},
    {"Teams - Bubbles", "Teams Ringtone - bubbles.mp3"},
    {"Teams - Bubbles Loud", "Teams Ringtone - bubblesloud.mp3"},
    {"Teams - Drip Drop", "Teams Ringtone - dripdrop.mp3"},
    {"Teams - Eureka", "Teams Ringtone - eureka.mp3"},
    {"Teams - Flutter", "Teams Ringtone - flutter.mp3"},
    {"Teams - High Score", "Teams Ringtone - highscore.mp3"},
    {"Teams - Meetup Ring", "Teams Ringtone - meetup_ring.mp3"},
    {"Teams - Next Level", "Teams Ringtone - nextlevel.mp3"},
    {"Teams - Plink", "Teams Ringtone - plink.mp3"},
    {"Teams - Remix", "Teams Ringtone - remix.mp3"},
    {"Teams - Ring", "Teams Ringtone - ring.mp3"},
    {"Teams - Ring Ring", "Teams Ringtone - ringring.mp3"},
    {"Teams - Ripple", "Teams Ringtone - ripple.mp3"},
    {"Teams - Screenshare Ring", "Teams Ringtone - screenshare_ring.mp3"},
    {"Teams - Spacetime", "Teams Ringtone - spacetime.mp3"},
    {"Teams - Meet Up Reminder", "Teams Ringtone - teams_meet_up_reminder.mp3"},
    {"Teams - Notification", "Teams Ringtone - teams_notification.mp3"},
    {"Teams - Wish Granted", "Teams Ringtone - wishgranted.mp3"},
    {"Teams - Wobble", "Teams Ringtone - wobble.mp3"},
}};

namespace {

// The error_code overload does not throw. A permission or I/O error counts as "does not exist".
bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

// native() is the raw byte string of the path, and utf8_lossy makes it printable.
std::string path_text(const std::filesystem::path& path) { return core::utf8_lossy(path.native()); }

std::optional<std::filesystem::path> find_sound_file(std::string_view name, platform::AppHandle* app) {
    namespace fs = std::filesystem;
    const fs::path file(name);
    std::vector<fs::path> candidates;
    if (app != nullptr) {
        const fs::path resources = app->resource_dir();
        // An empty resource folder is skipped, because joined to it the candidate would only
        // repeat the relative "sounds/" one.
        if (!resources.empty()) candidates.push_back(resources / "sounds" / file);
    }
    // The relative candidates depend on the current working directory, which find_ringtone_file
    // logs.
    candidates.push_back(fs::path("sounds") / file);
    candidates.push_back(fs::path("../sounds") / file);
    // A bare file name is never tried against the working directory itself. Only a name that looks
    // like a path (absolute, or with a slash or backslash) is also tried as given.
    if (file.is_absolute() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        candidates.push_back(file);
    }

    // The first hit wins, so a file in the resource folder shadows one with the same name under
    // ./sounds.
    for (const auto& candidate : candidates) {
        if (path_exists(candidate)) {
            console_line("🔊 Found sound file at: " + path_text(candidate));
            return candidate;
        }
    }
    console_line("⚠️  Sound file not found: " + std::string(name) + ". Tried paths:");
    for (const auto& candidate : candidates) console_line("   - " + path_text(candidate));
    return std::nullopt;
}

std::vector<FoundRingtone> find_ringtone_file(platform::AppHandle& app) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) console_line("🔍 Current working directory: " + path_text(cwd));

    std::vector<FoundRingtone> found;
    // Every row is looked up. A missing file is logged and left out and does not stop the scan.
    for (const auto& entry : RINGTONE_CATALOGUE) {
        const std::string label(entry.label);
        if (auto path = find_sound_file(entry.file_name, &app)) {
            console_line("🔍 Found ringtone: " + label + " at " + path_text(*path));
            found.push_back({label, std::move(*path)});
        } else {
            console_line("🔍 Ringtone not found: " + label);
        }
    }
    return found;
}

}  // namespace norvane::audio
