#pragma once
// The fixed data the program starts from: identity, the main window, the tray icon with its
// built-in image, the default window icon and the pages' content security policy.

#include <cstdint>
#include <string_view>
#include <vector>

namespace norvane::app::config {

inline constexpr std::string_view identifier = "com.halvex.norvane";
inline constexpr std::string_view product_name = "Norvane";
inline constexpr std::string_view version = NORVANE_VERSION;
inline constexpr std::string_view description = "Norvane - Desktop notification app for Teams Calling";
inline constexpr std::string_view author = "Halvex";
inline constexpr std::string_view package_name = "norvane";

struct MainWindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";
    std::string_view title = "Norvane";
    int width = 975, height = 610;
    int min_width = 800, min_height = 600;
    bool center = true;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool resizable = true;
};
inline constexpr MainWindowConfig main_window{};

// The call window's page; one window with it is kept loaded and hidden, ready for a call.
inline constexpr std::string_view call_page = "/notification.html";

inline constexpr std::string_view tray_id = "main-tray";
inline constexpr std::string_view tray_icon_file = "icons/tray-disconnected-64.png";
inline constexpr std::string_view tray_tooltip = "Norvane - Disconnected";

// Pages have no network access of their own: connect-src is only the page origin.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'";

// Scheme and host of the pages' origin.
inline constexpr std::string_view page_scheme = "norvane";
inline constexpr std::string_view page_origin = "norvane://localhost";

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA, row-major
};

// Built-in images: the tray's red bell (64 x 64) and the windows' green bell (16 x 16).
RgbaImage tray_image();
RgbaImage default_window_icon();

}  // namespace norvane::app::config
