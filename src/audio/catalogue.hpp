#pragma once
// The shipped ringtones and where their sound files are looked up.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::platform {
class AppHandle;
}

namespace norvane::audio {

struct CatalogueEntry {
    std::string_view label;
    std::string_view file_name;
};

// Display label and file name of every shipped ringtone, in the order the settings page lists them.
extern const std::array<CatalogueEntry, 25> RINGTONE_CATALOGUE;

// File name of the ringtone that plays when nothing else is chosen or found.
inline constexpr std::string_view DEFAULT_RINGTONE_FILE = "ringtone-default.mp3";

// First existing candidate for `name`: <resource folder>/sounds/name (when `app` is given and
// knows its resource folder), ./sounds/name, ../sounds/name, and `name` itself when it looks
// like a path. Prints what it found or every candidate it tried.
std::optional<std::filesystem::path> find_sound_file(std::string_view name, platform::AppHandle* app);

struct FoundRingtone {
    std::string label;
    std::filesystem::path path;
};

// The catalogue rows whose files exist, in catalogue order.
std::vector<FoundRingtone> find_ringtone_file(platform::AppHandle& app);

// A path as printable text: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace norvane::audio
