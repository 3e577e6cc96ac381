// The libnotify notifier against a fake notification server on a private session bus.
#include "platform/linux/notify/desktop_notifier.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "notify/fake_app.hpp"
#include "notify/toast.hpp"

namespace nn = norvane::notify;
namespace fs = std::filesystem;
using nn::testing::FakeApp;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 15s;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = kPatience) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

GPid spawn(const std::vector<std::string>& argv, int* out_fd) {
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr, &pid,
                                  nullptr, out_fd, nullptr, &error)) {
        g_clear_error(&error);
        return 0;
    }
    return pid;
}

void stop(GPid pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

class DesktopNotifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::access("/usr/bin/python3", X_OK) != 0 || !g_find_program_in_path("dbus-daemon")) {
            skip_reason_ = "needs /usr/bin/python3 (python3-dbus) and dbus-daemon";
            return;
        }
        root_ = fs::temp_directory_path() / ("notify-bus-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "home/.cache").c_str(), 1);
        ::unsetenv("DISPLAY");

        int out = -1;
        bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
        const std::string address = bus_pid_ ? read_line(out, kPatience) : "";
        if (out >= 0) ::close(out);
        if (address.empty()) {
            skip_reason_ = "could not start a private session bus";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        record_ = root_ / "notifications.jsonl";
        server_pid_ = spawn({"/usr/bin/python3", NORVANE_FAKE_NOTIFICATION_SERVER, record_.string(),
                             "actions,body,body-markup"},
                            nullptr);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const bool owned = bus_ && wait_until([] {
            GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                      nullptr);
            gboolean has = FALSE;
            if (r) {
                g_variant_get(r, "(b)", &has);
                g_variant_unref(r);
            }
            return has == TRUE;
        });
        if (!owned) {
            skip_reason_ = "the fake notification server did not start (python3-dbus, python3-gi?)";
            return;
        }
        // The GLib main loop the callbacks need, standing in for the GTK main thread.
        loop_ = g_main_loop_new(nullptr, FALSE);
        loop_thread_ = std::thread([] { g_main_loop_run(loop_); });
        wait_until([] { return g_main_loop_is_running(loop_); });
    }

    static void TearDownTestSuite() {
        if (loop_) {
            g_main_loop_quit(loop_);
            loop_thread_.join();
            g_main_loop_unref(loop_);
        }
        if (bus_) g_object_unref(bus_);
        stop(server_pid_);
        stop(bus_pid_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        set_caps({"actions", "body", "body-markup"});
    }

    static std::vector<nlohmann::json> records() {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // Waits for the next Notify after `seen` records and returns it.
    static nlohmann::json next_record(std::size_t seen) {
        std::vector<nlohmann::json> all;
        EXPECT_TRUE(wait_until([&] { return (all = records()).size() > seen; })) << "no Notify arrived";
        return all.size() > seen ? all[seen] : nlohmann::json{};
    }

    static void control(const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications",
                                                  "org.norvane.test.FakeNotifications", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_TRUE(r) << method << ": " << (error ? error->message : "");
        g_variant_unref(r);
    }
    static void set_caps(std::vector<const char*> caps) {
        caps.push_back(nullptr);
        control("SetCapabilities", g_variant_new("(^as)", caps.data()));
    }

    std::shared_ptr<nn::ToastNotifier> notifier() {
        auto made = norvane::platform::desktop_notify::create_desktop_notifier("Norvane");
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }

    static nn::CallNotification call(std::string id, std::string name, std::string from) {
        nn::CallNotification n;
        n.id = std::move(id);
        n.caller_name = std::move(name);
        n.from = std::move(from);
        return n;
    }

    inline static std::string skip_reason_;
    inline static fs::path root_, record_;
    inline static GPid bus_pid_ = 0, server_pid_ = 0;
    inline static GDBusConnection* bus_ = nullptr;
    inline static GMainLoop* loop_ = nullptr;
    inline static std::thread loop_thread_;
};

}  // namespace

TEST_F(DesktopNotifierTest, ShowsTheCallWithRejectThenAccept) {
    auto app = std::make_shared<FakeApp>();
    nn::ToastNotificationProvider provider(app, notifier(), [] {});
    const auto seen = records().size();
    auto shown = provider.show(call("c1", "Ann <b>&</b>", "+1 <555>"));
    ASSERT_TRUE(shown) << shown.error();

    const auto r = next_record(seen);
    EXPECT_EQ(r["app_name"], "Norvane");
    EXPECT_EQ(r["summary"], "Ann <b>&</b>");     // the summary is never markup
    EXPECT_EQ(r["body"], "+1 &lt;555&gt;");      // the body is, on this server
    EXPECT_EQ(r["actions"], nlohmann::json({"reject:c1", "Reject", "accept:c1", "Accept"}));
    EXPECT_EQ(r["expire_timeout"], 25000);
}

TEST_F(DesktopNotifierTest, PlainBodyWithoutMarkupAndLocalImage) {
    set_caps({"actions", "body"});
    auto n = notifier();
    ASSERT_TRUE(n);
    auto toast = nn::build_call_toast(call("c5", "", "a&b"), fs::path("/opt/norvane/images/header.png"));
    const auto seen = records().size();
    ASSERT_TRUE(n->show(toast, {}));
    const auto r = next_record(seen);
    EXPECT_EQ(r["summary"], "a&b");
    EXPECT_EQ(r["body"], "a&b");
    EXPECT_EQ(r["hints"]["image-path"], "file:///opt/norvane/images/header.png");
}

TEST_F(DesktopNotifierTest, AcceptButtonArrivesAsAppEventAndStopsTheRingtoneOnce) {
    auto app = std::make_shared<FakeApp>();
    std::atomic<int> stops{0};
    nn::ToastNotificationProvider provider(app, notifier(), [&] { ++stops; });
    auto seen = records().size();
    ASSERT_TRUE(provider.show(call("x:9", "Bob", "+2")));
    const auto id = next_record(seen)["id"].get<std::uint32_t>();

    control("Invoke", g_variant_new("(us)", id, "accept:x:9"));
    ASSERT_TRUE(wait_until([&] { return !app->events_copy().empty(); })) << "no app event";
    const auto events = app->events_copy();
    EXPECT_EQ(events[0].first, "notification-accept");
    EXPECT_EQ(events[0].second, "x:9");

    // One more round trip: the server's close signal after the click has been handled by now.
    seen = records().size();
    ASSERT_TRUE(provider.show(call("other", "C", "3")));
    next_record(seen);
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(app->events_copy().size(), 1u);
}

TEST_F(DesktopNotifierTest, DismissalOnlyStopsTheRingtone) {
    auto app = std::make_shared<FakeApp>();
    std::atomic<int> stops{0};
    nn::ToastNotificationProvider provider(app, notifier(), [&] { ++stops; });
    const auto seen = records().size();
    ASSERT_TRUE(provider.show(call("d1", "Dee", "+4")));
    const auto id = next_record(seen)["id"].get<std::uint32_t>();
    control("Dismiss", g_variant_new("(u)", id));
    EXPECT_TRUE(wait_until([&] { return stops.load() == 1; }));
    EXPECT_TRUE(app->events_copy().empty());
}

TEST_F(DesktopNotifierTest, SameCallReplacesItsToast) {
    auto n = notifier();
    ASSERT_TRUE(n);
    auto seen = records().size();
    ASSERT_TRUE(n->show(nn::build_call_toast(call("r1", "First", "1"), std::nullopt), {}));
    const auto first = next_record(seen);
    seen = records().size();
    ASSERT_TRUE(n->show(nn::build_call_toast(call("r1", "Second", "1"), std::nullopt), {}));
    const auto second = next_record(seen);
    EXPECT_EQ(second["replaces_id"], first["id"]);
    EXPECT_EQ(second["summary"], "Second");
}

TEST_F(DesktopNotifierTest, ServerWithoutButtonsIsNoNotifier) {
    set_caps({"body"});
    auto made = norvane::platform::desktop_notify::create_desktop_notifier("Norvane");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the notification server cannot show buttons");
}
