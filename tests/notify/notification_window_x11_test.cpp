// A real notification window on a virtual X display: shown through the GTK shell at the
// expected place and size (read back from the X server), with a screenshot kept in the
// build folder.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "notify/child_processes.hpp"
#include "notify/notification.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"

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

}  // namespace

TEST(NotificationWindowOnX, AppearsPlacedSizedAndRendered) {
    for (const char* p : {"Xvfb", "xwininfo", "import", "convert", "dbus-daemon", "xcompmgr"})
        if (!have(p)) GTEST_SKIP() << "needs " << p;

    const fs::path root = fs::temp_directory_path() / ("notify-x11-" + std::to_string(::getpid()));
    nn::testing::isolate_user_folders(root);
    const auto [xvfb, display] = nn::testing::spawn_and_read_line(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    const auto [bus, address] = nn::testing::start_session_bus();
    GPid compositor = 0;
    auto cleanup = [&] {
        stop(compositor);
        stop(bus);
        stop(xvfb);
        fs::remove_all(root);
    };
    if (display.empty() || address.empty()) {
        cleanup();
        GTEST_SKIP() << "could not start Xvfb and a private session bus";
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    compositor = spawn({"xcompmgr"});   // transparency needs a compositing manager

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
                const std::string crop = std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                                         "+" + std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
                rendered = wait_until([&] {
                    return run("import -window root -crop " + crop + " +repage png:- | convert png:- -format "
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
    cleanup();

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
