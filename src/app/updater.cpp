/*
 * Checks a release directory for a newer version of the app. fetch_update_info fetches the
 * directory page through fetch_page, which races the request against a timeout and cuts the page
 * to max_page_bytes. It scans the page for "X.Y.Z/" links and takes the highest one. If that is
 * newer than the app's own version, it fetches that version's folder and looks there for the
 * installer name. One process-wide UpdateSource sits behind a mutex, and startup_update_check
 * waits, checks once and announces a result.
 */
#include "app/updater.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <variant>

#include "connection/activity_log.hpp"
#include "connection/http_client.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"
#include "core/settings.hpp"
#include "runtime/sync.hpp"

namespace norvane::app::update {

namespace {

// g_source stays empty until set_update_source is called, and until then update_source returns a
// default-built UpdateSource.
std::mutex g_source_mutex;
std::optional<UpdateSource> g_source;

// Only digits are accepted, after an optional single "+". from_chars fails past 32 bits, and the
// end check rejects trailing text. So "7" and "+7" both give 7, while "7a", "" and "+" give
// nothing.
std::optional<std::uint32_t> parse_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// One page as text, at most `max_page_bytes` of it. Any status is a page.
rt::Task<Result<std::string>> fetch_page(const std::string& url, const UpdateSource& source) {
    using namespace rt::select_ops;
    connection::HttpRequest request{.method = "GET", .url = url, .headers = {}, .body = std::nullopt};
    // The request races a sleep of source.timeout and whichever finishes first wins, so index 1
    // means the timer ran out first.
    auto raced = co_await (connection::send_http_request(std::move(request)) || rt::sleep_for(source.timeout));
    // The URL goes through redacted_url before it is put into the message.
    if (raced.index() == 1) co_return fail("Request to " + connection::redacted_url(url) + " failed: timed out");
    auto& response = std::get<0>(raced);
    if (!response) co_return fail(response.error());
    if (!response->body)
        co_return fail("Failed to read " + connection::redacted_url(url) + ": " + response->body_error);
    std::string body = std::move(*response->body);
    // A larger page is cut, not refused, so links past the first max_page_bytes are never seen.
    if (body.size() > source.max_page_bytes) body.resize(source.max_page_bytes);
    co_return body;
}

}  // namespace

std::string release_directory_url() {
    std::string url = NORVANE_RELEASES_URL;
    // With the trailing slash, callers can append "latest/" or "1.6.0/" directly.
    if (!url.ends_with('/')) url += '/';
    return url;
}

std::string installer_file_name(const Version& version) {
    // Example: version 1.6.0 gives "<package>_1.6.0_<arch>.deb".
    return std::string(NORVANE_PACKAGE_NAME) + "_" + version.text() + "_" + NORVANE_PACKAGE_ARCH + ".deb";
}

std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<Version> parse_version(std::string_view text) {
    std::uint32_t parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // Each part runs from start to the next dot, or to the end when no dot is left.
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 3) return std::nullopt;
        auto value = parse_part(part);
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Fewer than three parts, as in "1.2", also fail. An empty part, as in "1..2", already fails
    // in parse_part.
    if (count != 3) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

// Finds href="<digits>.<digits>.<digits>/" by hand: std::regex recurses once per character
// of a digit run, so a page with a long run of digits would overflow the stack.
std::vector<Version> scan_release_versions(std::string_view page) {
    constexpr std::string_view open = "href=\"";
    std::vector<Version> versions;
    std::size_t pos = 0;
    // After each candidate, scanning resumes just past the match or just past "href=\"", so every
    // href in the page is tried.
    while ((pos = page.find(open, pos)) != std::string_view::npos) {
        const std::size_t start = pos + open.size();
        std::size_t i = start;
        auto digits = [&] {
            const std::size_t first = i;
            while (i < page.size() && page[i] >= '0' && page[i] <= '9') ++i;
            return i > first;
        };
        // A dot is consumed only when one is there: the comma expression moves i forward and
        // yields true.
        auto dot = [&] { return i < page.size() && page[i] == '.' && (++i, true); };
        // Example: href="1.10.0/" fits the pattern. parse_version can still reject digit runs that
        // overflow 32 bits, and such links are dropped without stopping the scan.
        if (digits() && dot() && digits() && dot() && digits() && page.substr(i).starts_with("/\"")) {
            if (auto v = parse_version(page.substr(start, i - start))) versions.push_back(*v);
            // Skips the closing /" of the matched link.
            pos = i + 2;
        } else {
            pos = start;
        }
    }
    return versions;
}

nlohmann::json to_json(const UpdateInfo& info) {
    return {{"available", info.available},
            {"latest_version", info.latest_version},
            {"current_version", info.current_version},
            {"download_url", info.download_url}};
}

UpdateSource update_source() {
    std::lock_guard lock(g_source_mutex);
    // Returns a copy, so callers can keep using it after the lock is released.
    return g_source.value_or(UpdateSource{});
}

void set_update_source(UpdateSource source) {
    std::lock_guard lock(g_source_mutex);
    g_source = std::move(source);
}

rt::Task<Result<UpdateInfo>> fetch_update_info(UpdateSource source) {
    const std::string app_version(core::kAppVersion);
    const auto current = parse_version(app_version);
    if (!current) co_return fail("Failed to parse current version: " + app_version);

    // Starts as "no update, latest equals current", with the download URL at the directory's
    // "latest/" folder. This is the result when the page lists no versions.
    UpdateInfo info{false, app_version, app_version, source.directory_url + "latest/"};
    auto page = co_await fetch_page(source.directory_url, source);
    if (!page) co_return fail(page.error());
    const auto versions = scan_release_versions(*page);
    if (versions.empty()) co_return info;

    // Version's defaulted <=> compares major, then minor, then patch, so 1.10.0 beats 1.9.9.
    const Version latest = *std::max_element(versions.begin(), versions.end());
    info.latest_version = latest.text();
    // latest_version is already set here, so an older or equal listing still reports the
    // directory's highest version, with available false.
    if (latest <= *current) co_return info;

    auto folder = co_await fetch_page(source.directory_url + latest.text() + "/", source);
    if (!folder) co_return fail(folder.error());
    // A plain substring search of the folder page for the installer name. If the folder exists but
    // has no installer, available stays false.
    info.available = folder->find(source.installer_name(latest)) != std::string::npos;
    co_return info;
}

rt::Task<void> startup_update_check(std::shared_ptr<platform::AppHandle> app, std::chrono::milliseconds delay,
                                    DesktopNotice notice) {
    co_await rt::sleep_for(delay);
    // update_source() is read after the delay, so a source set during the wait is the one used.
    auto info = co_await fetch_update_info(update_source());
    if (!info) {
        console_line("⚠️ Update check failed (non-critical): " + info.error());
        co_return;
    }
    if (!info->available) {
        console_line("✅ App is up to date");
        co_return;
    }
    // A dismissal silences only that exact version string, and any later version is announced
    // again.
    if (core::dismissed_update_version_setting() == info->latest_version) {
        console_line("Update v" + info->latest_version + " available but dismissed by user");
        co_return;
    }
    connection::debug_log_entry(
        *app, "info", "Update available: v" + info->latest_version + " (current: v" + info->current_version + ")");
    (void)app->emit("version-update-available", to_json(*info));
    if (notice)
        notice("Norvane Update Available", "Version " + info->latest_version + " is available. Click to download.");
}

}  // namespace norvane::app::update
