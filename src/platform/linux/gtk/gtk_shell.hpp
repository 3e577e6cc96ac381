#pragma once
// The desktop side of the program on GTK: one GtkApplication (single instance over the
// session bus, with a lock-and-socket fallback when the bus is unreachable), the main window
// and the notification windows with their WebKit web views, the page scheme that serves the
// embedded front end, the page <-> native bridge, and the tray icon. Implements AppHandle.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/tray.hpp"

namespace norvane::platform::gtk {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ServedPage {
    std::string body;
    std::string mime_type;
    std::optional<std::string> csp;
};

// One call from a page: {cmd, args} plus where it came from.
struct PageCall {
    std::string window_label;
    bool local_page = false;  // the page's address is on the program's own origin
    std::string cmd;
    nlohmann::json args;
};
// Answers a page call; may be called from any thread, exactly once.
using PageReply = std::function<void(Result<nlohmann::json>)>;

struct ShellConfig {
    std::string app_id;              // reverse-DNS identifier, also the bus name
    std::string scheme = "norvane";  // pages load from <scheme>://localhost/
    struct {
        std::string label = "main", url = "index.html", title;
        int width = 800, height = 600, min_width = 0, min_height = 0;
        bool center = true;
    } main_window;
    Image window_icon;
    std::string tray_id;
    Image tray_image;
    std::string tray_tooltip;
    std::filesystem::path resource_dir;
    // Lets a WebDriver session (WebKitWebDriver) drive the windows. Only for tests: a normal
    // start never sets it.
    bool allow_automation = false;
    // A page kept loaded in hidden windows, so that a window opened on it shows without a cold
    // load: create_window() for this page (its address without the query) takes a ready window
    // and hands the query (and the WindowSpec's ready_page_detail) to the page in a "norvane-call"
    // DOM event, also left in `window.__norvaneCall` for a page whose code has not run yet;
    // closing the window hides it, sends "norvane-call-end" and keeps it for the next
    // one. `count` windows are kept. Empty url: none kept. Before its first call each is drawn
    // once off-screen at `width` x `height` (0: the size GTK gives it).
    struct {
        std::string url;
        bool transparent = true;
        std::size_t count = 1;
        int width = 0, height = 0;
    } ready_window;

    // All called on the main thread.
    std::function<Result<ServedPage>(std::string_view path)> serve;
    std::function<void(PageCall, PageReply)> on_page_call;
    std::function<void(std::vector<std::string> argv, std::string cwd)> on_second_instance;
    // Runs once when the loop starts, after the main window and the tray exist. An error
    // ends the program.
    std::function<Result<>(std::shared_ptr<AppHandle>)> on_setup;
};

class GtkShell;

// Creates the shell. `run` returns the process exit code: 0 after a forwarded second launch,
// the code given to exit(), or non-zero when no display can be opened.
std::shared_ptr<GtkShell> make_shell(ShellConfig config);
int run_shell(const std::shared_ptr<GtkShell>& shell, int argc, char** argv);
std::shared_ptr<AppHandle> as_app_handle(const std::shared_ptr<GtkShell>& shell);

// The switch that sets ShellConfig::allow_automation; read by main only.
inline constexpr std::string_view automation_switch = "--test-automation";

// Which items of the web view's own context menu an app window keeps: the editing items of a
// text field (cut, copy, paste, ...) and copying a selection; never navigation or reload.
bool keeps_context_menu_action(int stock_action);

// The script every page gets at document start (window.__NORVANE__).
std::string bridge_script(std::string_view platform);

}  // namespace norvane::platform::gtk
