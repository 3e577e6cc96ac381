#pragma once
// The seam between the program's logic and the desktop: app events, windows by label,
// the system URL opener and the resource folder. The GTK implementation lives in
// src/platform/linux; tests use the recording fake in tests/support.
//
// Every operation may be called from any thread. Window operations are carried out on the
// GTK main thread; a caller on another thread waits for the answer, a caller on the main
// thread runs inline. Tasks use in_window_turn and show_placed_window instead, which never
// wait. Errors are human-readable texts.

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

class TrayIcon;  // platform/tray.hpp

template <typename T = void>
using Result = std::expected<T, std::string>;

// A web-view window to build (the notification window and any other secondary window).
struct WindowSpec {
    std::string label;
    std::string url;  // application-relative, e.g. "/?caller_name=..."
    std::string title;
    double width = 0;  // inner size, logical pixels
    double height = 0;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool focused = true;
    bool skip_taskbar = false;
    // Handed to a page kept loaded ahead of time along with the address's query, as what the
    // page would otherwise read when it loads (it was loaded earlier). Ignored by a fresh load.
    nlohmann::json ready_page_detail = nlohmann::json::object();
};

struct Rect {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
};

struct Size {
    std::int32_t width = 0, height = 0;
};

struct Point {
    std::int32_t x = 0, y = 0;
};

// The step of AppHandle::show_placed_window that failed, and why.
enum class WindowStep { create, work_area, no_monitor, outer_size, move, show, focus };
struct WindowStepError {
    WindowStep step;
    std::string text;
};
// Where a new window goes, from its monitor's work area and its outer size (physical pixels).
using WindowPlacer = std::function<Point(const Rect& work_area, const Size& outer)>;
using WindowShown = std::function<void(std::expected<void, WindowStepError>)>;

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
    virtual Result<> create_window(const WindowSpec& spec) = 0;  // fails if the label is taken
    // Work area (physical pixels) of the monitor the window is on; nullopt when none.
    virtual Result<std::optional<Rect>> window_monitor_work_area(std::string_view label) = 0;
    virtual Result<Size> window_outer_size(std::string_view label) = 0;  // physical pixels
    virtual Result<> window_set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
    virtual Result<> window_show(std::string_view label) = 0;
    virtual Result<> window_hide(std::string_view label) = 0;
    virtual Result<> window_unminimize(std::string_view label) = 0;
    virtual Result<> window_minimize(std::string_view label) = 0;
    virtual Result<> window_set_focus(std::string_view label) = 0;
    virtual Result<> window_close(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;

    // Runs `job` in one turn of the thread that owns the windows and returns at once, so a
    // task never waits on the main loop; inside `job` every window operation runs without a
    // further hop. Default (a handle bound to no thread): runs it inline.
    virtual void in_window_turn(std::function<void()> job) { job(); }

    // Creates the window of `spec` hidden, moves it where `place` says, shows and focuses
    // it: all in one window turn, returning at once. `done` learns the outcome inside that
    // turn; a failed step leaves the window as far as it got. `place` runs on the window
    // thread, so it must be quick.
    void show_placed_window(WindowSpec spec, WindowPlacer place, WindowShown done);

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

inline void AppHandle::show_placed_window(WindowSpec spec, WindowPlacer place, WindowShown done) {
    in_window_turn([this, spec = std::move(spec), place = std::move(place), done = std::move(done)]() mutable {
        auto failed = [&](WindowStep step, std::string text) {
            done(std::unexpected(WindowStepError{step, std::move(text)}));
        };
        spec.visible = false;  // shown only once it has been placed
        if (auto created = create_window(spec); !created) return failed(WindowStep::create, created.error());
        auto area = window_monitor_work_area(spec.label);
        if (!area) return failed(WindowStep::work_area, area.error());
        if (!area->has_value()) return failed(WindowStep::no_monitor, "No monitor found");
        auto outer = window_outer_size(spec.label);
        if (!outer) return failed(WindowStep::outer_size, outer.error());
        const Point at = place(**area, *outer);
        if (auto moved = window_set_position(spec.label, at.x, at.y); !moved)
            return failed(WindowStep::move, moved.error());
        if (auto shown = window_show(spec.label); !shown) return failed(WindowStep::show, shown.error());
        if (auto focused = window_set_focus(spec.label); !focused) return failed(WindowStep::focus, focused.error());
        done({});
    });
}

}  // namespace norvane::platform
