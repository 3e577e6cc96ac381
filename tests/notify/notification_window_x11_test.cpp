// A real notification window on a virtual X display: shown through the GTK shell at the
// expected place and size (read back from the X server), with a screenshot kept in the
// build folder.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "notify/child_processes.hpp"
#include "notify/notification.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"

// Last, and without the macros that clash with the headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace nn = norvane::notify;
namespace fs = std::filesystem;
namespace gtk = norvane::platform::gtk;
using namespace std::chrono_literals;
using nn::testing::spawn;
using nn::testing::stop;
using nn::testing::wait_until;

namespace {

// Output of a command line (stderr dropped), or empty when it fails.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        if (::pclose(p) != 0) out.clear();
    }
    return out;
}

int field(const std::string& text, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(name + R"(:\s+(-?\d+))"))) return -1;
    return std::stoi(m[1]);
}

bool have(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool viewable = false;
};

Geometry read_geometry(const std::string& title) {
    const std::string info = run("xwininfo -name '" + title + "'");
    return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"), field(info, "Width"),
            field(info, "Height"), info.find("IsViewable") != std::string::npos};
}

// A call page that paints the colour its call names in `company` (clear without a call), from
// its own address or from a call handed over, then runs `more`.
std::string colour_call_page(std::string_view more) {
    return std::string(R"(<!doctype html><html><body style="margin:0"><script>
            const paint = (q) => { document.body.style.background = new URLSearchParams(q).get('company') || 'transparent'; };
            paint(location.search);
            addEventListener('norvane-call', (e) => paint(e.detail.query));)") +
           std::string(more) + "\n            </script></body></html>";
}

// The colour at a point of the named window as ImageMagick prints it, e.g. "srgb(40,90,200)".
std::string colour_at(const std::string& title, int x, int y) {
    const Geometry g = read_geometry(title);
    if (!g.viewable) return "";
    const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
                             "+" + std::to_string(g.y);
    return run("import -window root -crop " + crop + " +repage png:- | convert png:- -format '%[pixel:p{" +
               std::to_string(x) + "," + std::to_string(y) + "}]' info:");
}

// Every top-level window mapped on the display while it lives: where it sat and how big it was,
// and how many top-level windows were unmapped.
class MapRecorder {
public:
    struct Map {
        int x, y, width, height;
    };
    MapRecorder() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XFlush(dpy_);
        thread_ = std::thread([this] {
            while (!done_) {
                while (XPending(dpy_)) {
                    XEvent ev;
                    XNextEvent(dpy_, &ev);
                    std::lock_guard lock(mutex_);
                    XWindowAttributes a;
                    if (ev.type == MapNotify && XGetWindowAttributes(dpy_, ev.xmap.window, &a))
                        maps_.push_back({a.x, a.y, a.width, a.height});
                    if (ev.type == UnmapNotify) ++unmaps_;
                }
                pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
                ::poll(&fd, 1, 50);
            }
        });
    }
    ~MapRecorder() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    std::vector<Map> maps() {
        std::lock_guard lock(mutex_);
        return maps_;
    }
    int unmaps() {
        std::lock_guard lock(mutex_);
        return unmaps_;
    }

private:
    Display* dpy_;
    std::mutex mutex_;
    std::vector<Map> maps_;
    int unmaps_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A virtual display with a compositing manager and a private session bus, with the user
// folders under a temporary root.
class NotificationWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"Xvfb", "xwininfo", "import", "convert", "dbus-daemon", "xcompmgr"})
            if (!have(p)) GTEST_SKIP() << "needs " << p;
        root_ = fs::temp_directory_path() / ("notify-x11-" + std::to_string(::getpid()));
        nn::testing::isolate_user_folders(root_);
        const auto [xvfb, display] = nn::testing::spawn_and_read_line(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        const auto [bus, address] = nn::testing::start_session_bus();
        xvfb_ = xvfb;
        bus_ = bus;
        if (display.empty() || address.empty()) GTEST_SKIP() << "could not start Xvfb and a private session bus";
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        compositor_ = spawn({"xcompmgr"});  // transparency needs a compositing manager
    }
    void TearDown() override {
        stop(compositor_);
        stop(bus_);
        stop(xvfb_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    GPid xvfb_ = 0, bus_ = 0, compositor_ = 0;
};

}  // namespace

TEST_F(NotificationWindowOnX, AppearsPlacedSizedAndRendered) {
    const fs::path shot = fs::path(NORVANE_TEST_ARTIFACT_DIR) / "notification-window.png";
    fs::remove(shot);

    gtk::ShellConfig config;
    config.app_id = "com.halvex.norvane.notifytest" + std::to_string(::getpid());
    config.main_window.title = "Norvane";
    config.serve = [](std::string_view) -> norvane::Result<gtk::ServedPage> {
        return gtk::ServedPage{
            "<!doctype html><html><body style=\"margin:0;background:rgb(40,90,200)\">Incoming</body></html>",
            "text/html", std::nullopt};
    };

    std::atomic<bool> shown_ok{false};
    std::string show_error;
    Geometry geometry;
    bool rendered = false;
    std::thread worker;
    config.on_setup = [&](std::shared_ptr<norvane::platform::AppHandle> app) -> norvane::Result<> {
        // Window work is answered by the main loop, so the call runs off the main thread.
        worker = std::thread([&, app] {
            auto settings = [] {
                nn::NotifySettings s;
                s.notification_position = "bottom_right";
                s.notification_scale = 1.5f;
                return s;
            };
            auto r = nn::show_notification({"Ann & Bob", "+1 555", "+2", "x11:1", {}, {}, {}, {}, {}}, app, settings);
            shown_ok = r.has_value();
            if (!r) show_error = r.error();
            if (r) {
                wait_until([&] { return (geometry = read_geometry("Incoming Call")).viewable; });
                // The page has rendered once its colour shows in the window's middle.
                const std::string crop = std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + "+" +
                                         std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
                rendered = wait_until([&] {
                    return run("import -window root -crop " + crop +
                               " +repage png:- | convert png:- -format "
                               "'%[pixel:p{375,75}]' info:")
                               .find("(40,90,200)") != std::string::npos;
                });
                run("import -window root '" + shot.string() + "'");
            }
            app->exit(0);
        });
        return {};
    };

    std::string arg0 = "notify-x11-test";
    char* argv[] = {arg0.data(), nullptr};
    const int rc = gtk::run_shell(gtk::make_shell(std::move(config)), 1, argv);
    if (worker.joinable()) worker.join();

    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(shown_ok) << show_error;
    EXPECT_TRUE(geometry.viewable);
    // 500 x 100 at scale 1.5, 20 px from the bottom-right corner of a 1920 x 1080 screen.
    EXPECT_EQ(geometry.width, 750);
    EXPECT_EQ(geometry.height, 150);
    EXPECT_EQ(geometry.x, 1920 - 750 - 20);
    EXPECT_EQ(geometry.y, 1080 - 150 - 20);
    EXPECT_TRUE(rendered) << "the page never showed in the window";
    EXPECT_TRUE(fs::exists(shot));
}

// The call page kept ready: a call takes the hidden, loaded window (the page is loaded once for
// both calls), sized for that call, showing the call it was handed; closing hides it and gives
// its label up, and the next call gets it back with its own content.
TEST_F(NotificationWindowOnX, ReadyCallWindowServesOneCallAfterAnother) {
    gtk::ShellConfig config;
    config.app_id = "com.halvex.norvane.readytest" + std::to_string(::getpid());
    config.main_window.title = "Norvane";
    config.ready_window.url = "/notification.html";
    std::atomic<int> call_pages_served{0};
    // The call page paints the colour its call names, and nothing without a call.
    config.serve = [&](std::string_view path) -> norvane::Result<gtk::ServedPage> {
        if (path != "/notification.html")
            return gtk::ServedPage{"<!doctype html><html><body>main</body></html>", "text/html", std::nullopt};
        ++call_pages_served;
        return gtk::ServedPage{colour_call_page(R"(
            addEventListener('norvane-call-end', () => paint(''));
            addEventListener('load', () => setTimeout(() => window.__NORVANE__.invoke('loaded'), 300));)"),
                               "text/html", std::nullopt};
    };
    std::atomic<bool> ready_loaded{false};
    config.on_page_call = [&](gtk::PageCall call, gtk::PageReply reply) {
        if (call.cmd == "loaded" && call.window_label == "ready-window") ready_loaded = true;
        reply(nlohmann::json(nullptr));
    };

    struct Shown {
        bool ok = false;
        std::string error, colour;
        Geometry geometry;
        bool gone_after_close = false;
    };
    Shown first, second;
    std::thread worker;
    config.on_setup = [&](std::shared_ptr<norvane::platform::AppHandle> app) -> norvane::Result<> {
        worker = std::thread([&, app] {
            auto one_call = [&](const std::string& id, const std::string& colour, float scale, Shown& out) {
                auto settings = [scale] {
                    nn::NotifySettings s;
                    s.notification_scale = scale;
                    return s;
                };
                auto r = nn::show_notification({"Ann", "+1", "", id, {}, {}, colour, {}, {}}, app, settings);
                out.ok = r.has_value();
                if (!r) out.error = r.error();
                if (!r) return;
                const std::string expected = colour == "red" ? "(255,0,0)" : "(0,0,255)";
                wait_until([&] { return (out.geometry = read_geometry("Incoming Call")).viewable; });
                wait_until([&] {
                    out.colour = colour_at("Incoming Call", 10, 10);
                    return out.colour.find(expected) != std::string::npos;
                });
                const std::string label = nn::notification_window_label(id);
                (void)app->window_close(label);
                out.gone_after_close =
                    !app->window_exists(label) && wait_until([&] { return !read_geometry("Incoming Call").viewable; });
            };
            if (wait_until([&] { return ready_loaded.load(); })) {
                one_call("ready-1", "red", 1.5f, first);
                one_call("ready-2", "blue", 1.0f, second);
            }
            app->exit(0);
        });
        return {};
    };

    std::string arg0 = "notify-ready-test";
    char* argv[] = {arg0.data(), nullptr};
    const int rc = gtk::run_shell(gtk::make_shell(std::move(config)), 1, argv);
    if (worker.joinable()) worker.join();

    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(ready_loaded) << "the call page was never kept ready";
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(call_pages_served.load(), 1) << "a call loaded its page instead of taking the ready one";
    EXPECT_NE(first.colour.find("(255,0,0)"), std::string::npos) << first.colour;
    EXPECT_NE(second.colour.find("(0,0,255)"), std::string::npos) << second.colour;
    EXPECT_EQ(first.geometry.width, 750);
    EXPECT_EQ(first.geometry.height, 150);
    EXPECT_EQ(second.geometry.width, 500);
    EXPECT_EQ(second.geometry.height, 100);
    EXPECT_EQ(second.geometry.x, 1920 - 500 - 20);
    EXPECT_TRUE(first.gone_after_close);
    EXPECT_TRUE(second.gone_after_close);
}

// Call pages kept ready in several hidden windows; without a compositing manager every
// see-through window's page is told it is drawn opaque ("opaque-window" on its root element),
// and told again as a compositing manager comes and goes. The main window is never told.
TEST_F(NotificationWindowOnX, CallPagesFollowTheCompositingManager) {
    stop(compositor_);  // the screen starts without one
    compositor_ = 0;

    gtk::ShellConfig config;
    config.app_id = "com.halvex.norvane.compositetest" + std::to_string(::getpid());
    config.main_window.title = "Norvane";
    config.ready_window.url = "/notification.html";
    config.ready_window.count = 3;
    // Every page reports its label's view of the class at load and whenever it changes.
    config.serve = [&](std::string_view) -> norvane::Result<gtk::ServedPage> {
        return gtk::ServedPage{R"(<!doctype html><html><body><script>
            const report = () => window.__NORVANE__.invoke('opaque',
                { value: document.documentElement.classList.contains('opaque-window') });
            new MutationObserver(report).observe(document.documentElement, { attributes: true });
            report();
            </script></body></html>)",
                               "text/html", std::nullopt};
    };
    std::mutex mutex;
    std::map<int, bool> ready_opaque;  // by report order of a ready page, latest value
    std::vector<bool> main_reports;
    config.on_page_call = [&](gtk::PageCall call, gtk::PageReply reply) {
        if (call.cmd == "opaque") {
            std::lock_guard lock(mutex);
            const bool value = call.args.value("value", false);
            if (call.window_label == "main") main_reports.push_back(value);
            // Ready pages share a label: a page's first report has the class from the start.
            else
                ready_opaque[int(ready_opaque.size())] = value;
        }
        reply(nlohmann::json(nullptr));
    };

    auto all_ready = [&](bool opaque) {
        std::lock_guard lock(mutex);
        return ready_opaque.size() >= 3 &&
               std::all_of(ready_opaque.begin(), ready_opaque.end(), [&](const auto& e) { return e.second == opaque; });
    };
    bool opaque_at_start = false, clear_with_compositor = false, opaque_again = false;
    std::thread worker;
    config.on_setup = [&](std::shared_ptr<norvane::platform::AppHandle> app) -> norvane::Result<> {
        worker = std::thread([&, app] {
            opaque_at_start = wait_until([&] { return all_ready(true); });
            if (opaque_at_start) {
                {
                    // Later reports are changes of pages already counted: keep three entries.
                    std::lock_guard lock(mutex);
                    ready_opaque.clear();
                }
                compositor_ = spawn({"xcompmgr"});
                clear_with_compositor = wait_until([&] { return all_ready(false); });
                std::lock_guard lock(mutex);
                ready_opaque.clear();
            }
            if (clear_with_compositor) {
                stop(compositor_);
                compositor_ = 0;
                opaque_again = wait_until([&] { return all_ready(true); });
            }
            app->exit(0);
        });
        return {};
    };

    std::string arg0 = "notify-composite-test";
    char* argv[] = {arg0.data(), nullptr};
    const int rc = gtk::run_shell(gtk::make_shell(std::move(config)), 1, argv);
    if (worker.joinable()) worker.join();

    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(opaque_at_start) << "three call pages kept ready, each told it is opaque";
    EXPECT_TRUE(clear_with_compositor) << "a compositing manager came: see-through again";
    EXPECT_TRUE(opaque_again) << "the compositing manager went: opaque again";
    std::lock_guard lock(mutex);
    EXPECT_FALSE(main_reports.empty());
    EXPECT_TRUE(std::none_of(main_reports.begin(), main_reports.end(), [](bool v) { return v; }));
}

// A call that comes while the kept page is still loading (a busy machine, a call right after
// the start) takes that window and shows once its page has loaded.
TEST_F(NotificationWindowOnX, CallBeforeTheKeptPageHasLoadedWaitsForIt) {
    gtk::ShellConfig config;
    config.app_id = "com.halvex.norvane.loadingtest" + std::to_string(::getpid());
    config.main_window.title = "Norvane";
    config.ready_window.url = "/notification.html";
    std::atomic<int> call_pages_served{0};
    // The kept page tells that it is loading, then holds its load up for a while.
    config.serve = [&](std::string_view path) -> norvane::Result<gtk::ServedPage> {
        if (path != "/notification.html")
            return gtk::ServedPage{"<!doctype html><html><body>main</body></html>", "text/html", std::nullopt};
        ++call_pages_served;
        return gtk::ServedPage{colour_call_page(R"(
            if (!location.search) {
              window.__NORVANE__.invoke('loading');
              const until = Date.now() + 3000;
              while (Date.now() < until) {}
            })"),
                               "text/html", std::nullopt};
    };
    std::atomic<bool> kept_page_loading{false};
    config.on_page_call = [&](gtk::PageCall call, gtk::PageReply reply) {
        if (call.cmd == "loading" && call.window_label == "ready-window") kept_page_loading = true;
        reply(nlohmann::json(nullptr));
    };

    bool shown = false, painted = false;
    std::string error, colour;
    std::thread worker;
    config.on_setup = [&](std::shared_ptr<norvane::platform::AppHandle> app) -> norvane::Result<> {
        worker = std::thread([&, app] {
            if (wait_until([&] { return kept_page_loading.load(); })) {
                auto r = nn::show_notification({"Ann", "+1", "", "early-1", {}, {}, "red", {}, {}}, app,
                                               [] { return nn::NotifySettings{}; });
                shown = r.has_value();
                if (!r) error = r.error();
                painted = shown && wait_until([&] {
                              colour = colour_at("Incoming Call", 10, 10);
                              return colour.find("(255,0,0)") != std::string::npos;
                          });
            }
            app->exit(0);
        });
        return {};
    };

    std::string arg0 = "notify-loading-test";
    char* argv[] = {arg0.data(), nullptr};
    const int rc = gtk::run_shell(gtk::make_shell(std::move(config)), 1, argv);
    if (worker.joinable()) worker.join();

    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(kept_page_loading) << "no call page was being kept ready";
    ASSERT_TRUE(shown) << error;
    EXPECT_TRUE(painted) << "the call never showed in the kept page: " << colour;
    // The kept window's view loads the call's page: two loads of the page in all, no third.
    EXPECT_EQ(call_pages_served.load(), 2);
}

// Each kept page is drawn once before any call, with sample cards at a call's size, in a window
// mapped where no screen shows it and unmapped again: the user never sees it.
TEST_F(NotificationWindowOnX, KeptPagesAreRehearsedOffScreen) {
    gtk::ShellConfig config;
    config.app_id = "com.halvex.norvane.rehearsaltest" + std::to_string(::getpid());
    config.main_window.title = "Norvane";
    config.ready_window.url = "/notification.html";
    config.ready_window.count = 2;
    config.ready_window.width = 500;
    config.ready_window.height = 100;
    config.serve = [&](std::string_view path) -> norvane::Result<gtk::ServedPage> {
        if (path != "/notification.html")
            return gtk::ServedPage{"<!doctype html><html><body>main</body></html>", "text/html", std::nullopt};
        return gtk::ServedPage{R"(<!doctype html><html><body style="margin:0"><script>
            addEventListener('norvane-rehearse', () => { document.body.style.background = 'red'; });
            addEventListener('norvane-rehearse-end', () => {
              document.body.style.background = 'transparent';
              window.__NORVANE__.invoke('rehearsed');
            });
            </script></body></html>)",
                               "text/html", std::nullopt};
    };
    std::atomic<int> rehearsed{0};
    config.on_page_call = [&](gtk::PageCall call, gtk::PageReply reply) {
        if (call.cmd == "rehearsed") ++rehearsed;
        reply(nlohmann::json(nullptr));
    };

    MapRecorder recorder;
    std::thread worker;
    config.on_setup = [&](std::shared_ptr<norvane::platform::AppHandle> app) -> norvane::Result<> {
        worker = std::thread([&, app] {
            // Both kept windows mapped (after the main window) and unmapped again.
            wait_until([&] { return rehearsed.load() >= 2 && recorder.maps().size() >= 3 && recorder.unmaps() >= 2; });
            app->exit(0);
        });
        return {};
    };

    std::string arg0 = "notify-rehearsal-test";
    char* argv[] = {arg0.data(), nullptr};
    const int rc = gtk::run_shell(gtk::make_shell(std::move(config)), 1, argv);
    if (worker.joinable()) worker.join();

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rehearsed.load(), 2) << "each kept page is rehearsed once";
    // Only the main window (the shell's default 800 x 600) shows; every other window mapped (the
    // kept ones, GTK's own helper windows) stays off the screen.
    const auto maps = recorder.maps();
    int call_sized = 0;
    for (const auto& m : maps) {
        if (m.width == 500 && m.height == 100) ++call_sized;
        const bool on_screen = m.x + m.width > 0 && m.y + m.height > 0 && m.x < 1920 && m.y < 1080;
        EXPECT_TRUE(!on_screen || (m.width == 800 && m.height == 600))
            << "a window was mapped on the screen at " << m.x << "," << m.y << " (" << m.width << "x" << m.height
            << ")";
    }
    EXPECT_EQ(call_sized, 2) << "each kept window is drawn once, at a call's size";
    EXPECT_GE(recorder.unmaps(), 2) << "a kept window stayed mapped after its rehearsal";
}
