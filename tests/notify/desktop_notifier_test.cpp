// The libnotify notifier against a fake notification server on a private session bus.
#include "platform/linux/notify/desktop_notifier.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/desktop_call_alerts.hpp"
#include "connection/event_handler.hpp"
#include "connection/websocket_client.hpp"
#include "core/settings.hpp"
#include "notify/child_processes.hpp"
#include "notify/notification.hpp"
#include "notify/toast.hpp"
#include "runtime/main_thread.hpp"
#include "support/fake_app_handle.hpp"

namespace nn = norvane::notify;
namespace fs = std::filesystem;
using FakeApp = norvane::test::FakeAppHandle;
using nn::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// Every wait for the separate bus, server and main-loop thread is bounded at 15 seconds.
constexpr auto kPatience = std::chrono::milliseconds(15s);

// Everything shared by the suite is static and set up once: the private bus, the fake server, the
// record file and a GLib main loop thread. If setup fails, the reason is stored so that each test
// skips instead of failing.
class DesktopNotifierTest : public ::testing::Test {
protected:
    // Calls shown as desktop notifications go to the notification server on this test's bus.
    static void use_desktop_notifier() {
        norvane::notify::set_toast_notifier_factory(
            [] { return norvane::platform::desktop_notify::create_desktop_notifier("Norvane"); });
    }
    // What a user who chose desktop notifications has set.
    static nn::NotifySettings native_settings() {
        nn::NotifySettings s;
        s.use_native_notifications = true;
        return s;
    }

    // DBUS_SESSION_BUS_ADDRESS is set before the server is spawned and before g_bus_get_sync runs,
    // so both connect to the private bus and not to the user's session.
    static void SetUpTestSuite() {
        g_autofree char* dbus_daemon = g_find_program_in_path("dbus-daemon");
        if (::access("/usr/bin/python3", X_OK) != 0 || !dbus_daemon) {
            skip_reason_ = "needs /usr/bin/python3 (python3-dbus) and dbus-daemon";
            return;
        }
        // The process id keeps the temporary folder apart from folders made by other runs that
        // happen at the same time.
        root_ = fs::temp_directory_path() / ("notify-bus-" + std::to_string(::getpid()));
        nn::testing::isolate_user_folders(root_);
        ::unsetenv("DISPLAY");

        std::string address;
        std::tie(bus_pid_, address) = nn::testing::start_session_bus();
        if (address.empty()) {
            skip_reason_ = "could not start a private session bus";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // The fake server appends one JSON line per Notify to this file, and writes close and
        // capability-query logs next to it.
        record_ = root_ / "notifications.jsonl";
        server_pid_ = nn::testing::spawn(
            {"/usr/bin/python3", NORVANE_FAKE_NOTIFICATION_SERVER, record_.string(), "actions,body,body-markup"},
            nullptr);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Starting the server does not mean it is ready. The tests wait until the bus reports an
        // owner for org.freedesktop.Notifications, or give up.
        const bool owned = bus_ && wait_until([] {
                               GVariant* r = g_dbus_connection_call_sync(
                                   bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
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
        // Notifier callbacks run on this loop, so it must be running before any test shows a
        // notification.
        loop_thread_ = std::thread([] { g_main_loop_run(loop_); });
        wait_until([] { return g_main_loop_is_running(loop_); }, kPatience);
    }

    // Teardown runs in reverse order: the loop thread is stopped and joined before the bus
    // reference is dropped and the processes are stopped.
    static void TearDownTestSuite() {
        if (loop_) {
            g_main_loop_quit(loop_);
            loop_thread_.join();
            g_main_loop_unref(loop_);
        }
        if (bus_) g_object_unref(bus_);
        nn::testing::stop(server_pid_);
        nn::testing::stop(bus_pid_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        // Capabilities are reset before each test because some tests narrow them on the shared
        // server.
        set_caps({"actions", "body", "body-markup"});
    }

    // The whole record file is read again on every call. Tests compare its length with a count
    // taken earlier so they can pick out their own Notify.
    static std::vector<nlohmann::json> records() {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // Ids passed to CloseNotification, in call order.
    static std::vector<std::uint32_t> closed_ids() {
        std::vector<std::uint32_t> out;
        std::ifstream in(record_.string() + ".closed");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line)["id"].get<std::uint32_t>());
        return out;
    }
    // Waits for the next Notify after `seen` records and returns it.
    static nlohmann::json next_record(std::size_t seen) {
        std::vector<nlohmann::json> all;
        EXPECT_TRUE(wait_until([&] { return (all = records()).size() > seen; }, kPatience)) << "no Notify arrived";
        return all.size() > seen ? all[seen] : nlohmann::json{};
    }

    // Calls the fake server's control interface to drive it: set its capabilities, invoke an
    // action, dismiss, close with a reason, or refuse.
    static void control(const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.norvane.test.FakeNotifications", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_TRUE(r) << method << ": " << (error ? error->message : "");
        g_variant_unref(r);
    }
    // The "^as" format needs a null-terminated array of strings, hence the trailing nullptr.
    static void set_caps(std::vector<const char*> caps) {
        caps.push_back(nullptr);
        control("SetCapabilities", g_variant_new("(^as)", caps.data()));
    }

    // A new notifier for each test, so shown tags do not carry over between tests.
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

// This server reports body-markup, so the body is escaped while the summary stays literal. Reject
// comes before Accept in the action list. Each action key is the verb, a colon and the call id.
TEST_F(DesktopNotifierTest, ShowsTheCallWithRejectThenAccept) {
    auto app = std::make_shared<FakeApp>();
    nn::ToastNotificationProvider provider(app, notifier(), [](std::string_view) {});
    const auto seen = records().size();
    auto shown = provider.show(call("c1", "Ann <b>&</b>", "+1 <555>"));
    ASSERT_TRUE(shown) << shown.error();

    const auto r = next_record(seen);
    EXPECT_EQ(r["app_name"], "Norvane");
    EXPECT_EQ(r["summary"], "Ann <b>&</b>");  // the summary is never markup
    EXPECT_EQ(r["body"], "+1 &lt;555&gt;");   // the body is, on this server
    EXPECT_EQ(r["actions"], nlohmann::json({"reject:c1", "Reject", "accept:c1", "Accept"}));
    // A ringing call: critical, marked as a call, and it does not expire while it rings.
    EXPECT_EQ(r["hints"]["urgency"], 2);
    EXPECT_EQ(r["hints"]["category"], "call.incoming");
    EXPECT_EQ(r["expire_timeout"], 0);
}

// Call notifications never expire while their call rings: a flood of calls keeps only the
// newest four shown, the older ones withdrawn from the server.
TEST_F(DesktopNotifierTest, AFloodOfCallsKeepsTheNewestFourShown) {
    // Six calls go in and only the last four stay tagged as shown, so at least two
    // CloseNotification calls must reach the server for flood-0 and flood-1.
    auto app = std::make_shared<FakeApp>();
    auto n = notifier();
    ASSERT_TRUE(n);
    nn::ToastNotificationProvider provider(app, n, [](std::string_view) {});
    const auto closed_before = closed_ids().size();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(provider.show(call("flood-" + std::to_string(i), "Ann", "+1")));
    EXPECT_EQ(n->shown_tags("incoming_calls"), (std::vector<std::string>{"flood-2", "flood-3", "flood-4", "flood-5"}));
    EXPECT_TRUE(wait_until([&] { return closed_ids().size() >= closed_before + 2; }, kPatience));
}

// Without body-markup the body is sent unescaped. With an empty caller name the summary falls back
// to the number. A local image path is sent as a file URI.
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

// Invoke makes the server emit ActionInvoked for "accept:x:9". Only the part after the first colon
// becomes the payload, so the call id keeps its own colon.
TEST_F(DesktopNotifierTest, AcceptButtonArrivesAsAppEventAndStopsTheRingtoneOnce) {
    auto app = std::make_shared<FakeApp>();
    std::atomic<int> stops{0};
    nn::ToastNotificationProvider provider(app, notifier(), [&](std::string_view) { ++stops; });
    auto seen = records().size();
    ASSERT_TRUE(provider.show(call("x:9", "Bob", "+2")));
    const auto id = next_record(seen)["id"].get<std::uint32_t>();

    control("Invoke", g_variant_new("(us)", id, "accept:x:9"));
    const auto payload = app->wait_for_event("notification-accept", kPatience);
    ASSERT_TRUE(payload) << "no app event";
    EXPECT_EQ(*payload, "x:9");

    // One more round trip: the server's close signal after the click has been handled by now.
    seen = records().size();
    ASSERT_TRUE(provider.show(call("other", "C", "3")));
    next_record(seen);
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(app->events().size(), 1u);
}

// A user dismissal stops the ringtone but sends no accept or reject event to the app.
TEST_F(DesktopNotifierTest, DismissalOnlyStopsTheRingtone) {
    auto app = std::make_shared<FakeApp>();
    std::atomic<int> stops{0};
    nn::ToastNotificationProvider provider(app, notifier(), [&](std::string_view) { ++stops; });
    const auto seen = records().size();
    ASSERT_TRUE(provider.show(call("d1", "Dee", "+4")));
    const auto id = next_record(seen)["id"].get<std::uint32_t>();
    control("Dismiss", g_variant_new("(u)", id));
    EXPECT_TRUE(wait_until([&] { return stops.load() == 1; }));
    EXPECT_TRUE(app->events().empty());
}

// Only the user's dismissal silences the call: a notification that expires, or that the
// server closes or drops on its own, leaves the ringtone ringing.
TEST_F(DesktopNotifierTest, OnlyTheUserDismissalStopsTheRingtone) {
    // Under the spec's NotificationClosed reasons, 1 is expired, 2 is dismissed by the user, 3 is
    // closed by a call and 4 is undefined. Only 2 stops the ringtone.
    const struct {
        std::uint32_t reason;  // NotificationClosed reason
        int stops;
    } cases[] = {{1, 0}, {3, 0}, {4, 0}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto app = std::make_shared<FakeApp>();
        std::atomic<int> stops{0};
        nn::ToastNotificationProvider provider(app, notifier(), [&](std::string_view) { ++stops; });
        auto seen = records().size();
        ASSERT_TRUE(provider.show(call("why" + std::to_string(c.reason), "Eve", "+5")));
        const auto id = next_record(seen)["id"].get<std::uint32_t>();
        // A new provider and call id for each reason keep the stop counts apart.
        control("CloseWithReason", g_variant_new("(uu)", id, c.reason));
        // One more round trip: the close signal has been handled by now.
        seen = records().size();
        ASSERT_TRUE(provider.show(call("later", "F", "6")));
        next_record(seen);
        EXPECT_EQ(stops.load(), c.stops);
    }
}

// A second toast for the same call id sends the first notification's server id as replaces_id, so
// the server updates that notification in place instead of adding a second one.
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

// The call as the backend ends it: shown with its hints on incoming_call, withdrawn by each
// frame that ends the call, through the real event handler and provider choice.
TEST_F(DesktopNotifierTest, EachEndOfCallFrameWithdrawsTheCallsNotification) {
    // The settings are saved to the isolated user folders, so the handler's own provider choice
    // picks desktop notifications with sound off.
    norvane::core::Settings settings = norvane::core::default_settings();
    settings.use_native_notifications = true;
    settings.sound_enabled = false;
    ASSERT_TRUE(norvane::core::save_settings(settings));
    use_desktop_notifier();
    auto app = std::make_shared<FakeApp>();
    norvane::connection::WebSocketClient client(norvane::core::AuthToken{}, "dev-1", app);
    client.alerts = norvane::app::make_call_alerts(app);

    // Each frame type names the call under its own key, and every one must withdraw the
    // notification shown for that call.
    const struct {
        const char* type;
        const char* id_key;
    } endings[] = {
        {"call_answered", "call_id"},
        {"call_rejected", "call_id"},
        {"call_missed", "call_id"},
        {"call_ended", "call_id"},
        {"call_failed", "server_call_id"},
        {"notification_cleared", "reference_id"},
        {"notification_cancelled", "server_call_id"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.type);
        const std::string call_id = std::string("end-") + ending.type;
        const auto seen = records().size();
        ::testing::internal::CaptureStdout();
        // The handler prints to stdout; the output is captured and discarded to keep the test log
        // quiet.
        const bool rang = norvane::connection::handle_cable_message(
                              client, {{"type", "incoming_call"}, {"data", {{"call_id", call_id}, {"from", "+7"}}}})
                              .has_value();
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(rang);
        const auto shown = next_record(seen);
        EXPECT_EQ(shown["hints"]["category"], "call.incoming");
        EXPECT_EQ(shown["hints"]["urgency"], 2);
        EXPECT_EQ(shown["expire_timeout"], 0);

        const auto closed_before = closed_ids().size();
        ::testing::internal::CaptureStdout();
        const bool ended = norvane::connection::handle_cable_message(
                               client, {{"type", ending.type}, {"data", {{ending.id_key, call_id}}}})
                               .has_value();
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        std::vector<std::uint32_t> closed;
        EXPECT_TRUE(wait_until([&] { return (closed = closed_ids()).size() > closed_before; }, kPatience));
        ASSERT_GT(closed.size(), closed_before);
        // The notification closed last must be the one shown for this call, not some other call's.
        EXPECT_EQ(closed.back(), shown["id"].get<std::uint32_t>());
    }
}

// A call never waits on the desktop: showing and withdrawing only hand the work to the main
// loop, which here is busy until both have returned.
TEST_F(DesktopNotifierTest, ShowAndWithdrawNeverWaitForTheMainLoop) {
    // A task posted to the main loop blocks it until release is set. Show and dismiss must both
    // return before that, which proves they only queue their work.
    auto app = std::make_shared<FakeApp>();
    auto n = notifier();
    ASSERT_TRUE(n);
    nn::ToastNotificationProvider provider(app, n, [](std::string_view) {});
    std::promise<void> release;
    auto busy = release.get_future().share();
    norvane::rt::post_to_main([busy] { busy.wait(); });
    const auto seen = records().size();
    const auto closed_before = closed_ids().size();
    auto shown = provider.show(call("busy-1", "Ann", "+1"));
    auto withdrawn = provider.dismiss("busy-1");
    release.set_value();
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(withdrawn) << withdrawn.error();
    const auto tags = n->shown_tags("incoming_calls");
    // The withdrawal already took effect in the shown tags, even though the server gets the Notify
    // and the close only after the loop is released.
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "busy-1"), tags.end());
    EXPECT_EQ(next_record(seen)["actions"][0], "reject:busy-1");
    EXPECT_TRUE(wait_until([&] { return closed_ids().size() > closed_before; }, kPatience));
}

// A notification the server refuses after show returned is reported as a window that failed
// late is: told to whoever asked, and no longer counted as shown.
TEST_F(DesktopNotifierTest, ANotificationRefusedLaterIsReported) {
    // The fifth constructor argument receives errors that arrive after show has returned. The
    // promise turns that asynchronous report into something the test can wait for.
    auto app = std::make_shared<FakeApp>();
    auto n = notifier();
    ASSERT_TRUE(n);
    std::promise<std::string> late;
    auto told = late.get_future();
    nn::ToastNotificationProvider provider(
        app, n, [](std::string_view) {}, [&late](const std::string& error) { late.set_value(error); });
    control("SetRefuse", g_variant_new("(b)", TRUE));
    auto shown = provider.show(call("refused-1", "Ann", "+1"));
    // Show succeeds because its work was only queued; the refusal arrives later through the error
    // callback.
    ASSERT_TRUE(shown) << shown.error();  // handed on; the answer comes later
    ASSERT_EQ(told.wait_for(kPatience), std::future_status::ready);
    // Refusal is turned off again at once, because the server is shared with the tests that
    // follow.
    control("SetRefuse", g_variant_new("(b)", FALSE));
    const std::string error = told.get();
    EXPECT_TRUE(error.starts_with("Failed to show desktop notification: ")) << error;
    EXPECT_NE(error.find("too many notifications"), std::string::npos) << error;
    const auto tags = n->shown_tags("incoming_calls");
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "refused-1"), tags.end());
}

// The notification server is asked what it can do once per run, not at every call.
TEST_F(DesktopNotifierTest, OneNotifierAndOneCapabilityQueryForTheRun) {
    // The fake server writes one line per capability query, so counting the lines of the .caps
    // file shows how many queries were made.
    use_desktop_notifier();
    auto app = std::make_shared<FakeApp>();
    // The function itself is passed as the settings reader, so every call sees desktop
    // notifications turned on.
    auto native = native_settings;
    auto queries = [] {
        std::ifstream in(record_.string() + ".caps");
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    };
    const int before = queries();
    const auto seen = records().size();
    for (int i = 0; i < 3; ++i) {
        norvane::connection::CallNotificationData data;
        data.call_id = "once-" + std::to_string(i);
        data.from = "+1";
        ::testing::internal::CaptureStdout();
        auto shown = nn::show_notification(data, app, native);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(shown) << shown.error();
    }
    EXPECT_TRUE(wait_until([&] { return records().size() >= seen + 3; }, kPatience));
    // Three calls through show_notification share one notifier, and the server is asked for its
    // capabilities only once.
    EXPECT_EQ(queries() - before, 1);
}

// The ringtone is not notify's: dismissing a call's notification ends that call's ringing
// through what the shell handed to show_notification.
TEST_F(DesktopNotifierTest, DismissalEndsTheCallsRingingThroughTheHandedInSeam) {
    use_desktop_notifier();
    auto app = std::make_shared<FakeApp>();
    auto native = native_settings;
    // Shared: the notification's callbacks may outlive this test.
    auto ended = std::make_shared<std::promise<std::string>>();
    auto ended_call = ended->get_future();
    norvane::core::CallNotificationData data;
    data.call_id = "seam-1";
    data.from = "+1";
    const auto seen = records().size();
    ::testing::internal::CaptureStdout();
    // The last argument is the ringtone hook the shell hands in. Dismissing the notification calls
    // it with the call id.
    auto shown = nn::show_notification(data, app, native, {},
                                       [ended](std::string_view call_id) { ended->set_value(std::string(call_id)); });
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shown) << shown.error();
    const auto id = next_record(seen)["id"].get<std::uint32_t>();
    control("Dismiss", g_variant_new("(u)", id));
    ASSERT_EQ(ended_call.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(ended_call.get(), "seam-1");
}

// A server that lacks the actions capability cannot show Accept and Reject, so creating the
// notifier fails.
TEST_F(DesktopNotifierTest, ServerWithoutButtonsIsNoNotifier) {
    set_caps({"body"});
    auto made = norvane::platform::desktop_notify::create_desktop_notifier("Norvane");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the notification server cannot show buttons");
}
