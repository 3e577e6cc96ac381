#pragma once
// The update check: the release directory lists one folder per version ("1.6.0/"); a newer
// version whose folder offers an installer is announced. Nothing is downloaded here.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app::update {

// The release directory of this build (ends with "/").
std::string release_directory_url();

struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
    std::string text() const;  // "1.10.0": no leading zeros
};

// The installer a version folder must offer on this machine: the Debian package of that
// version for this architecture, named as the build names its own ("norvane_1.6.0_amd64.deb").
std::string installer_file_name(const Version& version);

// Exactly three dot-separated unsigned 32-bit decimals (a leading "+" allowed); else nothing.
std::optional<Version> parse_version(std::string_view text);

// Every version folder linked as href="X.Y.Z/" in the page, in order; values that do not fit
// 32 bits are skipped, duplicates kept.
std::vector<Version> scan_release_versions(std::string_view page);

struct UpdateInfo {
    bool available = false;
    std::string latest_version;
    std::string current_version;
    std::string download_url;
    bool operator==(const UpdateInfo&) const = default;
};
nlohmann::json to_json(const UpdateInfo& info);

// Where and how the check looks.
struct UpdateSource {
    std::string directory_url = release_directory_url();
    std::function<std::string(const Version&)> installer_name = installer_file_name;
    std::chrono::milliseconds timeout{10'000};  // per page, the whole exchange
    std::size_t max_page_bytes = 1024 * 1024;   // only this much of a page is scanned
};
// The source the commands and the start-up check use (tests point it elsewhere).
UpdateSource update_source();
void set_update_source(UpdateSource source);

rt::Task<Result<UpdateInfo>> fetch_update_info(UpdateSource source);

// Shows a desktop notification with a title and a body; failures are the notifier's to ignore.
using DesktopNotice = std::function<void(const std::string& title, const std::string& body)>;

// Waits `delay`, checks once, and announces a newer version the user has not dismissed:
// a log entry, the event "version-update-available" and a desktop notification.
rt::Task<void> startup_update_check(std::shared_ptr<platform::AppHandle> app, std::chrono::milliseconds delay,
                                    DesktopNotice notice);

}  // namespace norvane::app::update
