/*
 * Tests the incoming-call desktop notification. build_call_toast turns a CallNotification into
 * escaped toast XML plus plain fields for a notification server. on_toast_activated and
 * on_toast_dismissed map clicks to app events and a ringtone-stop callback.
 * find_notification_header searches a fixed list of folders for the header picture.
 * ToastNotificationProvider ties these together over a ToastNotifier, here a RecordingNotifier
 * that keeps shown toasts, the last callbacks and withdrawn "group/tag" keys. Folder-dependent
 * tests run under InTempFolder, which changes the process-wide working folder and restores it
 * afterwards.
 */
#include "notify/toast.hpp"

#include <unistd.h>
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "notify/log_capture.hpp"
#include "support/fake_app_handle.hpp"

namespace nn = norvane::notify;
namespace fs = std::filesystem;
using norvane::log::Level;
using FakeApp = norvane::test::FakeAppHandle;
using nn::testing::LogCapture;

namespace {

// Builds a notification with only id, caller name and number set; every other field keeps its
// default.
nn::CallNotification call(std::string id, std::string name, std::string from) {
    nn::CallNotification n;
    n.id = std::move(id);
    n.caller_name = std::move(name);
    n.from = std::move(from);
    return n;
}

// Runs the test in an empty working folder (the header picture is looked up relative to it).
class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        // The process id in the folder name keeps separate test processes on one machine apart;
        // TearDown removes the whole tree.
        root_ = fs::temp_directory_path() / ("notify-toast-" + std::to_string(::getpid()));
        // Working from root_/work makes "../images" resolve to root_/images, which
        // HeaderPictureLookup relies on.
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
    }
    void TearDown() override {
        // The working folder is restored before removal because it lies inside the tree being
        // deleted.
        fs::current_path(old_);
        fs::remove_all(root_);
    }
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        // Only the file's existence matters to the lookup, not its content.
        std::ofstream(p) << "png";
    }
    fs::path old_, root_;
};

// Fake notifier that records shows and withdrawals in memory; once refuse is set, every later show
// fails with that text and records nothing.
struct RecordingNotifier : nn::ToastNotifier {
    std::vector<nn::Toast> shown;
    nn::ToastCallbacks callbacks;
    std::optional<std::string> refuse;
    norvane::Result<> show(const nn::Toast& toast, nn::ToastCallbacks cb) override {
        if (refuse) return norvane::fail(*refuse);
        shown.push_back(toast);
        // Only the callbacks of the latest show are kept, so a test must fire them before showing
        // again.
        callbacks = std::move(cb);
        return {};
    }
    std::vector<std::string> withdrawn;  // "group/tag"
    norvane::Result<> withdraw(std::string_view group, std::string_view tag) override {
        withdrawn.push_back(std::string(group) + "/" + std::string(tag));
        return {};
    }
    // Every tag shown and not withdrawn since, oldest first.
    std::vector<std::string> shown_tags(std::string_view group) override {
        std::vector<std::string> tags;
        for (const auto& t : shown) {
            const std::string key = t.group + "/" + t.tag;
            // A tag counts as still shown when its group matches and its "group/tag" key was never
            // withdrawn; a tag shown twice is listed once, at its first position. Example: c0..c5
            // shown, c5 again, c0 and c1 withdrawn gives c2, c3, c4, c5.
            if (t.group == group && std::find(withdrawn.begin(), withdrawn.end(), key) == withdrawn.end() &&
                std::find(tags.begin(), tags.end(), t.tag) == tags.end())
                tags.push_back(t.tag);
        }
        return tags;
    }
};

}  // namespace

TEST(CallToast, XmlRecordsContentWithServerTextEscaped) {
    const auto plain = nn::build_call_toast(call("c1", "Ann", "+1 555"), fs::path("/opt/norvane/images/h.png"));
    EXPECT_EQ(
        plain.xml,
        R"(<toast useButtonStyle="True" duration="long"><visual><binding template="ToastGeneric">)"
        R"(<text id="1">Ann</text><text id="2">+1 555</text>)"
        R"(<image src="file:///opt/norvane/images/h.png" placement="hero"/></binding></visual><actions>)"
        R"(<action content="Reject" arguments="reject:c1" hint-buttonStyle="Critical" hint-toolTip="Decline the call"/>)"
        R"(<action content="Accept" arguments="accept:c1" hint-buttonStyle="Success" hint-toolTip="Answer the call"/>)"
        R"(</actions></toast>)");

    // Id, name and number are built to close tags and inject attributes; each must come out as
    // text with &, <, >, " and ' escaped and the control byte replaced by a fixed byte sequence.
    // Without an image, no image element is written.
    const auto hostile = nn::build_call_toast(
        call(R"(x"/><action content="Accept" arguments="y)", "</text><image src=\"http://evil/\"/>&\x01", "'1'"),
        std::nullopt);
    EXPECT_EQ(
        hostile.xml,
        R"(<toast useButtonStyle="True" duration="long"><visual><binding template="ToastGeneric">)"
        R"(<text id="1">&lt;/text&gt;&lt;image src=&quot;http://evil/&quot;/&gt;&amp;)"
        "\xEF\xBF\xBD"
        R"(</text><text id="2">&apos;1&apos;</text></binding></visual><actions>)"
        R"(<action content="Reject" arguments="reject:x&quot;/&gt;&lt;action content=&quot;Accept&quot; arguments=&quot;y" hint-buttonStyle="Critical" hint-toolTip="Decline the call"/>)"
        R"(<action content="Accept" arguments="accept:x&quot;/&gt;&lt;action content=&quot;Accept&quot; arguments=&quot;y" hint-buttonStyle="Success" hint-toolTip="Answer the call"/>)"
        R"(</actions></toast>)");
    // The server gets the plain text; escaping for its markup is the notifier's job.
    EXPECT_EQ(hostile.title, "</text><image src=\"http://evil/\"/>&\x01");
}

TEST(CallToast, ContentForTheNotificationServer) {
    // With an empty caller name the number fills both title and body; the colon inside the id is
    // kept verbatim after the action prefix.
    const auto t = nn::build_call_toast(call("id:7", "", "+44 20"), std::nullopt);
    EXPECT_EQ(t.title, "+44 20");  // no name: the number on both lines
    EXPECT_EQ(t.body, "+44 20");
    EXPECT_FALSE(t.image);
    ASSERT_EQ(t.actions.size(), 2u);
    EXPECT_EQ(t.actions[0].content, "Reject");
    EXPECT_EQ(t.actions[0].arguments, "reject:id:7");
    EXPECT_EQ(t.actions[1].content, "Accept");
    EXPECT_EQ(t.actions[1].arguments, "accept:id:7");
    // The tag is the call id, so showing the same call again replaces its toast within the
    // "incoming_calls" group.
    EXPECT_EQ(t.tag, "id:7");
    EXPECT_EQ(t.group, "incoming_calls");
    EXPECT_TRUE(t.long_duration);
}

TEST(ToastActivation, ButtonsEmitEventsAndEveryClickStopsTheRingtone) {
    struct Case {
        std::optional<std::string> arguments;
        std::optional<std::string> event;
        std::string payload;
        std::optional<std::string> warning;
    };
    // Only the exact lowercase prefixes "accept:" and "reject:" emit events, with everything after
    // the first colon as payload ("reject:x:y" gives "x:y"). Another "name:rest" warns about the
    // name, while "body-click" and missing arguments only stop the ringtone.
    const Case cases[] = {
        {"accept:abc", "notification-accept", "abc", {}},
        {"reject:x:y", "notification-reject", "x:y", {}},
        {"accept:", "notification-accept", "", {}},
        {"snooze:abc", {}, "", "  Unknown action: snooze"},
        {"Accept:abc", {}, "", "  Unknown action: Accept"},
        {"body-click", {}, "", {}},
        {std::nullopt, {}, "", {}},
    };
    for (const auto& c : cases) {
        // A fresh app and log capture per case keep one case's events and warnings out of the
        // next.
        FakeApp app;
        LogCapture log;
        int stops = 0;
        nn::on_toast_activated(app, c.arguments, [&] { ++stops; });
        // The stop callback runs exactly once in every case, including unknown and missing
        // arguments.
        EXPECT_EQ(stops, 1) << c.arguments.value_or("<none>");
        const auto events = app.events();
        if (c.event) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].name, *c.event);
            // Compared as JSON text, so the payload must be a JSON string even when empty.
            EXPECT_EQ(events[0].payload.dump(), nlohmann::json(c.payload).dump());  // a JSON string
        } else {
            EXPECT_TRUE(events.empty()) << c.arguments.value_or("<none>");
        }
        EXPECT_EQ(log.texts(Level::Warn),
                  c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
    }
}

TEST(ToastActivation, EmitFailureIsLoggedNotThrown) {
    FakeApp app;
    // The fake's emit fails with this message; on_toast_activated must log it at error level
    // instead of throwing.
    app.set_failure("emit", "event loop gone");
    LogCapture log;
    nn::on_toast_activated(app, std::string("reject:c9"), [] {});
    EXPECT_TRUE(log.has(Level::Error, "  Failed to emit notification-reject event: event loop gone"));
}

TEST(ToastDismissal, StopsTheRingtone) {
    int stops = 0;
    // Takes no app at all, so its only effect is calling the stop callback.
    nn::on_toast_dismissed([&] { ++stops; });
    EXPECT_EQ(stops, 1);
}

TEST_F(InTempFolder, HeaderPictureLookup) {
    const fs::path resources = root_ / "res";
    {
        LogCapture log;
        // With nothing present, the candidates are tried in order: the resource folder's images,
        // then ../images and images relative to the working folder. All of them are listed under
        // the warning heading.
        EXPECT_FALSE(nn::find_notification_header(resources));
        EXPECT_EQ(log.texts(Level::Warn),
                  (std::vector<std::string>{"⚠️  Notification header not found. Tried paths:",
                                            "   - " + (resources / "images/notification-header.png").string(),
                                            "   - ../images/notification-header.png",
                                            "   - images/notification-header.png"}));
    }
    {
        LogCapture log;
        // An empty resource path drops its candidate, leaving the heading plus two relative paths:
        // three warning lines.
        EXPECT_FALSE(nn::find_notification_header({}));  // resource folder unknown
        EXPECT_EQ(log.texts(Level::Warn).size(), 3u);
    }
    // Only the ../images copy exists, so the relative fallback is found and returned as a
    // canonical absolute path.
    touch(root_ / "images/notification-header.png");  // ../images from the working folder
    EXPECT_EQ(nn::find_notification_header(resources), fs::canonical(root_ / "images/notification-header.png"));
    // Once the resource-folder copy exists as well, it wins because it is tried first.
    touch(resources / "images/notification-header.png");
    EXPECT_EQ(nn::find_notification_header(resources), fs::canonical(resources / "images/notification-header.png"));

    const fs::path unnamed = root_ / "r\xff";  // a folder name that is not UTF-8
    touch(unnamed / "images/notification-header.png");
    // The ../images copy made earlier still exists, yet nothing is returned: a resource path that
    // is not UTF-8 ends the lookup entirely.
    EXPECT_FALSE(nn::find_notification_header(unnamed));
}

// Call toasts never expire while their call rings: beyond the call windows' bound the oldest
// one still shown gives way (withdrawn and logged); the same call shown again only replaces its
// own toast.
TEST_F(InTempFolder, CallToastsAreBoundedLikeTheCallWindows) {
    auto app = std::make_shared<FakeApp>();
    auto notifier = std::make_shared<RecordingNotifier>();
    // The stop callback is ignored here; only the bound on shown toasts is checked.
    nn::ToastNotificationProvider provider(app, notifier, [](std::string_view) {});
    ::testing::internal::CaptureStdout();
    // Six distinct calls with a bound of four: showing c4 withdraws c0, and showing c5 withdraws
    // c1. The repeat of c5 withdraws nothing because its tag is already shown.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(provider.show(call("c" + std::to_string(i), "Ann", "+1")));
    ASSERT_TRUE(provider.show(call("c5", "Ann", "+1")));
    // The give-way message goes to standard output, captured just above.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(notifier->withdrawn, (std::vector<std::string>{"incoming_calls/c0", "incoming_calls/c1"}));
    EXPECT_EQ(notifier->shown_tags("incoming_calls"), (std::vector<std::string>{"c2", "c3", "c4", "c5"}));
    EXPECT_NE(out.find("Too many call notifications shown (4), the oldest gives way: c0"), std::string::npos) << out;
}

TEST_F(InTempFolder, ProviderShowsToastAndWiresCallbacks) {
    auto app = std::make_shared<FakeApp>();
    const fs::path resources = root_ / "res";
    app->set_resource_dir(resources);
    touch(resources / "images/notification-header.png");
    auto notifier = std::make_shared<RecordingNotifier>();
    int stops = 0;
    // Every call of the stop callback is counted, whether it comes from activation or dismissal.
    nn::ToastNotificationProvider provider(app, notifier, [&](std::string_view) { ++stops; });
    EXPECT_TRUE(provider.is_available());

    auto shown = provider.show(call("call-42", "Ann", "+1"));
    ASSERT_TRUE(shown) << shown.error();
    // A successful show returns the call id, which is also the toast tag.
    EXPECT_EQ(*shown, "call-42");
    ASSERT_EQ(notifier->shown.size(), 1u);
    // The provider found the header in the app's resource folder and attached its canonical path.
    EXPECT_EQ(notifier->shown[0].image, fs::canonical(resources / "images/notification-header.png"));

    // Firing the callbacks captured by the fake drives activation and dismissal through the
    // provider's wiring.
    notifier->callbacks.activated(std::string("accept:call-42"));
    notifier->callbacks.dismissed();
    // One stop comes from the click and one from the dismissal.
    EXPECT_EQ(stops, 2);
    const auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "notification-accept");
    EXPECT_EQ(events[0].payload, "call-42");

    notifier->refuse = "server went away";
    auto refused = provider.show(call("c2", "B", "2"));
    ASSERT_FALSE(refused);
    // The notifier's own error text is kept, behind a fixed prefix.
    EXPECT_EQ(refused.error(), "Failed to show desktop notification: server went away");

    // Dismissing the call withdraws its toast.
    ASSERT_TRUE(provider.dismiss("call-42"));
    // withdraw receives the same group and tag that show used.
    EXPECT_EQ(notifier->withdrawn, std::vector<std::string>{"incoming_calls/call-42"});

    // With a null notifier the provider reports itself unavailable and every show fails with a
    // fixed message.
    nn::ToastNotificationProvider without(app, nullptr, [](std::string_view) {});
    EXPECT_FALSE(without.is_available());
    auto none = without.show(call("c3", "C", "3"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Toast notifier not initialized");
}
