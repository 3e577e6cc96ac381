#pragma once
// The seam between the program's logic and the desktop: app events, windows by label,
// the system URL opener and the resource folder. The GTK implementation lives in
// src/platform/linux; tests use the recording fake in tests/support.
//
// Every operation may be called from any thread. Window operations are carried out on the
// GTK main thread; a caller on another thread waits for the answer, a caller on the main
// thread runs inline. Errors are human-readable texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane::platform {

class TrayIcon;   // platform/tray.hpp

template <typename T = void>
using Result = std::expected<T, std::string>;

// A web-view window to build (the notification window and any other secondary window).
struct WindowSpec {
    std::string label;
    std::string url;          // application-relative, e.g. "/?caller_name=..."
    std::string title;
    double width = 0;         // inner size, logical pixels
    double height = 0;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool focused = true;
    bool skip_taskbar = false;
};

struct Rect {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
};

struct Size {
    std::int32_t width = 0, height = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // --- app events -------------------------------------------------------------------
    // Delivers `payload` to native listeners of `event` and to the main window's page.
    virtual Result<> emit(std::string_view event, const nlohmann::json& payload) = 0;
    using ListenerId = std::uint64_t;
    using Listener = std::function<void(const nlohmann::json& payload)>;
    virtual ListenerId listen(std::string event, Listener listener) = 0;
    virtual void unlisten(ListenerId id) = 0;

    // --- windows by label -------------------------------------------------------------
    virtual bool window_exists(std::string_view label) = 0;
    virtual Result<> create_window(const WindowSpec& spec) = 0;   // fails if the label is taken
    // Work area (physical pixels) of the monitor the window is on; nullopt when none.
    virtual Result<std::optional<Rect>> window_monitor_work_area(std::string_view label) = 0;
    virtual Result<Size> window_outer_size(std::string_view label) = 0;   // physical pixels
    virtual Result<> window_set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
    virtual Result<> window_show(std::string_view label) = 0;
    virtual Result<> window_hide(std::string_view label) = 0;
    virtual Result<> window_unminimize(std::string_view label) = 0;
    virtual Result<> window_minimize(std::string_view label) = 0;
    virtual Result<> window_set_focus(std::string_view label) = 0;
    virtual Result<> window_close(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;

    // --- desktop services -------------------------------------------------------------
    // Hands the address to the system's default handler without waiting for it.
    virtual Result<> open_url(std::string_view url) = 0;
    // Folder of installed resources (sounds/, icons/).
    virtual std::filesystem::path resource_dir() = 0;
    // Ends the program's main loop; the process exits with `code`.
    virtual void exit(int code) = 0;

    // --- shell additions (defaults keep simple fakes short) ---------------------------
    // The tray icon with this id; nullptr when there is none.
    virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view /*id*/) { return nullptr; }
    // Called on the main thread when the user asks to close the window; the close itself
    // is always prevented once a handler is installed, so the handler decides (e.g. hide).
    virtual void on_close_requested(std::string_view /*label*/, std::function<void()> /*handler*/) {}
    // Flashes the window's taskbar entry (informational) unless it is the active window.
    virtual Result<> window_request_user_attention(std::string_view /*label*/) { return {}; }
};

}  // namespace norvane::platform
