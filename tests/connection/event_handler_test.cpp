// The server event handler: ringing and showing calls, closing them, test notifications,
// pushed ringtone changes and the server's disconnect orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cable_fixture.hpp"
#include "connection/event_handler.hpp"
#include "connection/outgoing.hpp"
#include "connection/websocket_client.hpp"
#include "support/fake_app_handle.hpp"

namespace norvane::connection {
namespace {

using nlohmann::json;

// Fixture giving each test a WebSocketClient tied to a recording app handle and recording alerts
// under temporary user folders, so a handled message is judged by the alert calls and events it
// produces.
class EventHandler : public ::testing::Test {
protected:
    test::UserFolders folders;
    std::shared_ptr<test::FakeAppHandle> app = std::make_shared<test::FakeAppHandle>();
    std::shared_ptr<test::RecordingAlerts> alerts = std::make_shared<test::RecordingAlerts>();
    // The device ID given here is what target_device_id is compared against and what
    // test-notification replies carry.
    WebSocketClient client{test::sign_in("wss://h/cable"), "device-123456789", app};

    void SetUp() override {
        // Attached after construction so every ring, show, stop and close the handler makes goes
        // to the recorder.
        client.alerts = alerts;
        // Shortened so the test-notification closer fires within the polling loop of that test.
        client.timings.test_window_lifetime = std::chrono::milliseconds(20);
    }
    // A success value means the session goes on; disconnect orders return an error instead.
    SessionResult<> handle(const json& message) { return handle_cable_message(client, message); }
    // Types of the log entries made so far, in order.
    std::vector<std::string> entry_types() {
        std::vector<std::string> out;
        // A payload without a type field contributes an empty string.
        for (const auto& p : app->payloads("debug-log")) out.push_back(p.value("type", ""));
        return out;
    }
};

TEST_F(EventHandler, IncomingCallRingsThenShows) {
    json message = {{"type", "incoming_call"},
                    {"data", {{"call_id", "call-1"}, {"from", "+100"}, {"to", "+200"}, {"caller_name", "Bob"}}}};
    ASSERT_TRUE(handle(message));
    EXPECT_EQ(alerts->calls(), (std::vector<std::string>{"ring /sounds/ringtone-default.mp3 30", "show call-1"}));
    auto shown = alerts->shown().at(0);
    EXPECT_EQ(shown.caller_name, "Bob");
    EXPECT_EQ(shown.from, "+100");
    EXPECT_EQ(shown.to, "+200");

    // A ringtone failure does not stop the notification, and is logged as an error.
    alerts->clear();
    // Makes the recorder's ring call fail with this text.
    alerts->ring_error = "no device";
    ASSERT_TRUE(handle(message));
    EXPECT_EQ(alerts->calls(), (std::vector<std::string>{"ring /sounds/ringtone-default.mp3 30", "show call-1"}));
    EXPECT_EQ(entry_types().back(), "error");

    // With sounds off it only shows.
    alerts->clear();
    // Edits the stored settings that the handler consults on the next message.
    test::change_settings([](core::Settings& s) { s.sound_enabled = false; });
    ASSERT_TRUE(handle(message));
    EXPECT_EQ(alerts->calls(), std::vector<std::string>{"show call-1"});
}

TEST_F(EventHandler, CallerNameAndDefaults) {
    struct Case {
        json data;
        json contact;
        std::string name, from, to, id;
    };
    // Rows trace the fallbacks: with no data the name is Anonymous, both numbers Unknown and the
    // id unknown; a from of literally Unknown counts as none; from_number stands in for from, and
    // an empty caller_name gives way to the number. server_call_id serves as the id when call_id
    // is absent, and with an empty contact and no number the name becomes Unknown.
    const Case cases[] = {
        {json::object(), nullptr, "Anonymous", "Unknown", "Unknown", "unknown"},
        {{{"from", "Unknown"}}, nullptr, "Anonymous", "Unknown", "Unknown", "unknown"},
        {{{"from_number", "+1"}, {"caller_name", ""}}, nullptr, "+1", "+1", "Unknown", "unknown"},
        // A resolved contact's name wins; without one its caller is the number, never "Anonymous".
        {{{"from", "+1"}, {"caller_name", "Data Name"}}, {{"name", "Contact"}}, "Contact", "+1", "Unknown", "unknown"},
        {{{"from", "+1"}, {"caller_name", "Data Name"}}, json::object(), "+1", "+1", "Unknown", "unknown"},
        {{{"server_call_id", "s-9"}}, json::object(), "Unknown", "Unknown", "Unknown", "s-9"},
    };
    for (const auto& c : cases) {
        alerts->clear();
        json message = {{"type", "incoming_call"}, {"data", c.data}};
        // resolved_contact sits beside data at the message top level; a null in the case means
        // none is added.
        if (!c.contact.is_null()) message["resolved_contact"] = c.contact;
        ASSERT_TRUE(handle(message));
        ASSERT_EQ(alerts->shown().size(), 1u) << message.dump();
        auto shown = alerts->shown()[0];
        EXPECT_EQ(shown.caller_name, c.name) << message.dump();
        EXPECT_EQ(shown.from, c.from) << message.dump();
        EXPECT_EQ(shown.to, c.to) << message.dump();
        EXPECT_EQ(shown.call_id, c.id) << message.dump();
    }

    // Both names of the call identifier: dropped without ringing or showing.
    alerts->clear();
    // The handler still reports success; only the empty call list shows the message was dropped.
    ASSERT_TRUE(handle({{"type", "incoming_call"}, {"data", {{"call_id", "a"}, {"server_call_id", "b"}}}}));
    EXPECT_TRUE(alerts->calls().empty());
}

TEST_F(EventHandler, ActionUrlSchemeAndScreenPop) {
    // An immediate trigger with zero delay makes the handler open the action URL by itself.
    test::change_settings([](core::Settings& s) {
        s.auto_open_trigger = "immediately";
        s.auto_open_delay_seconds = 0;
    });
    auto call = [](std::string url) {
        return json{{"type", "incoming_call"},
                    {"data", {{"call_id", "c"}}},
                    {"resolved_contact", {{"name", "N"}, {"metadata", {{"action_url", url}}}}}};
    };
    // Only a lowercase https address passes: the script, uppercase HTTPS and file addresses are
    // all left off the notification.
    for (const char* bad : {"javascript:alert(1)", "HTTPS://crm.example/x", "file:///etc/passwd"}) {
        alerts->clear();
        ASSERT_TRUE(handle(call(bad)));
        EXPECT_EQ(alerts->shown().at(0).action_url, std::nullopt) << bad;
    }
    alerts->clear();
    ASSERT_TRUE(handle(call("https://crm.example/contact/1")));
    EXPECT_EQ(alerts->shown().at(0).action_url, "https://crm.example/contact/1");
    // The open happens asynchronously, so poll up to 1000 times at 5 ms, about five seconds, until
    // a URL is recorded.
    for (int i = 0; i < 1000 && app->opened_urls().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://crm.example/contact/1"});

    // "after_accept" only carries the address to the notification.
    test::change_settings([](core::Settings& s) { s.auto_open_trigger = "after_accept"; });
    alerts->clear();
    ASSERT_TRUE(handle(call("https://crm.example/contact/2")));
    EXPECT_EQ(alerts->shown().at(0).action_url, "https://crm.example/contact/2");
    // The wait gives any open time to show up; the count must stay at the one URL from the
    // immediate case.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(app->opened_urls().size(), 1u);
}

TEST_F(EventHandler, TargetDeviceFilter) {
    json call = {{"type", "incoming_call"}, {"data", {{"call_id", "c"}}}};
    // A different ID and the client's ID cut short by one character are both ignored, so the match
    // is on the whole string.
    for (const json& target : {json("other-device"), json("device-12345678")}) {
        json m = call;
        m["target_device_id"] = target;
        ASSERT_TRUE(handle(m));
    }
    EXPECT_TRUE(alerts->calls().empty());
    // The exact ID matches, and a numeric target is not used as a filter, so both calls show.
    for (const json& target : {json("device-123456789"), json(42)}) {
        json m = call;
        m["target_device_id"] = target;
        ASSERT_TRUE(handle(m));
    }
    EXPECT_EQ(alerts->shown().size(), 2u);
}

TEST_F(EventHandler, CallEndingMessagesStopAndCloseTheWindow) {
    struct Case {
        json message;
        std::string call_id;
        std::string entry_type;
    };
    // Each ending message stops then closes under its id, read from data.call_id or
    // data.server_call_id, or N/A without data. The notification_ types take reference_id from
    // data or from the message top level. Only call_failed logs as an error.
    const Case cases[] = {
        {{{"type", "call_answered"}, {"data", {{"call_id", "c/1"}}}}, "c/1", "info"},
        {{{"type", "call_rejected"}, {"data", {{"server_call_id", "c2"}}}}, "c2", "info"},
        {{{"type", "call_missed"}, {"data", {{"call_id", "c3"}}}}, "c3", "info"},
        {{{"type", "call_ended"}}, "N/A", "info"},
        {{{"type", "call_failed"}, {"data", {{"call_id", "c5"}}}}, "c5", "error"},
        {{{"type", "notification_cleared"}, {"data", {{"reference_id", "c6"}}}}, "c6", "info"},
        {{{"type", "notification_cancelled"}, {"reference_id", "c7"}, {"reason", "timeout"}}, "c7", "info"},
        // The clearing messages never look at call_id.
        {{{"type", "notification_cancelled"}, {"data", {{"call_id", "c8"}}}}, "N/A", "info"},
    };
    for (const auto& c : cases) {
        alerts->clear();
        // Both recorders are reset so entry_types holds just this message's entry.
        app->clear_events();
        ASSERT_TRUE(handle(c.message));
        // The ringtone stops and what the call shows (window, desktop notification) is ended.
        EXPECT_EQ(alerts->calls(), (std::vector<std::string>{"stop " + c.call_id, "close " + c.call_id}))
            << c.message.dump();
        EXPECT_EQ(entry_types(), std::vector<std::string>{c.entry_type}) << c.message.dump();
    }
}

TEST(CallerText, SuffixRules) {
    struct Case {
        json message;
        std::string suffix;
    };
    // The suffix lists number then name in parentheses. A non-string from yields no number even
    // when from_number is set, leaving only the name, and a from of N/A gives no suffix at all.
    const Case cases[] = {
        {{{"data", {{"from", "+1"}, {"caller_name", "Bob"}}}}, " (+1, Bob)"},
        {{{"data", {{"from_number", "+1"}}}}, " (+1)"},
        {{{"data", {{"from", 5}, {"from_number", "+1"}, {"caller_name", "Bob"}}}}, " (Bob)"},
        {{{"data", {{"from", "N/A"}}}}, ""},
        {{{"from", "+9"}}, " (+9)"},               // no data: the message itself
        {{{"data", "text"}, {"from", "+9"}}, ""},  // data of another type still wins
    };
    for (const auto& c : cases) EXPECT_EQ(caller_display_text(c.message), c.suffix) << c.message.dump();
    // A 30-character id is shortened to its first and last ten characters joined by "...", giving
    // 0123456789...0123456789.
    EXPECT_EQ(caller_log_line("0123456789abcdefghij0123456789", "Call ended", json::object()),
              "[0123456789...0123456789] Call ended");
}

TEST_F(EventHandler, TestNotificationRepliesShowsAndClosesLater) {
    auto queue = std::make_shared<OutgoingQueue>();
    // The global sender slot holds this queue only around the handle call, and is cleared
    // afterwards through clear_if_holds with this queue's address so later tests see no leftover
    // queue.
    OUTGOING_SENDER.store(queue);
    ASSERT_TRUE(handle({{"type", "test_notification"}, {"message", "hello"}}));
    OUTGOING_SENDER.clear_if_holds(queue.get());

    // The reply is read right after handle returns, so it must already be queued by then.
    auto reply = queue->try_receive();
    ASSERT_TRUE(reply);
    // The payload is a JSON string nested in the outer message, hence the backslash-escaped
    // quotes.
    EXPECT_NE(reply->text.find(R"(\"action\":\"test_notification_received\",\"device_id\":\"device-123456789\")"),
              std::string::npos);
    // An earlier test notification still up is ended before the new one shows.
    EXPECT_EQ(alerts->calls(), (std::vector<std::string>{"ring /sounds/ringtone-default.mp3 30",
                                                         "close test_notification", "show test_notification"}));
    // The test message's text is shown in the from field.
    EXPECT_EQ(alerts->shown().at(0).from, "hello");

    // The closer runs after the (shortened) lifetime and closes the test window only: a
    // desktop notification stays for the user to dismiss.
    for (int i = 0; i < 2000 && alerts->calls().size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Four calls means the closer has run once after the three made on arrival.
    ASSERT_EQ(alerts->calls().size(), 4u);
    EXPECT_EQ(alerts->calls().back(), "close_test_window test_notification");
}

TEST_F(EventHandler, RingtoneUpdateAcceptsOnlyBareNames) {
    testing::internal::CaptureStdout();
    // A volume of 1.7 is above one; it is printed as received but stored clamped.
    ASSERT_TRUE(handle({{"type", "ringtone_update"}, {"ringtone_path", "bell.mp3"}, {"volume", 1.7}}));
    // 1e-7 would print in exponent form by default; the expected line below shows plain digits
    // instead.
    ASSERT_TRUE(handle({{"type", "ringtone_update"}, {"volume", 1e-7}}));
    std::string out = testing::internal::GetCapturedStdout();
    // The volume as received, unclamped, in plain decimal digits.
    EXPECT_NE(out.find("✅ Volume updated to: 1.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("✅ Volume updated to: 0.0000001\n"), std::string::npos) << out;
    // The last numeric volume before the read-back, so the stored 1.0 is the clamped 1.7.
    ASSERT_TRUE(handle({{"type", "ringtone_update"}, {"volume", 1.7}}));
    auto s = core::load_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ringtone_path, "bell.mp3");
    EXPECT_EQ(s->ringtone_volume, 1.0f);
    // Only the first message carried a path, so exactly one ringtone-updated event holds it.
    EXPECT_EQ(app->payloads("ringtone-updated"), (std::vector<json>{json{{"ringtone_path", "bell.mp3"}}}));
    EXPECT_EQ(alerts->calls(), std::vector<std::string>{"prepare"});  // the new ringtone is decoded ahead

    // Absolute, parent-relative, nested and drive-letter paths and ".." itself are all refused, so
    // the stored name stays bell.mp3.
    for (const char* path : {"/etc/passwd", "../../x.mp3", "sub/bell.mp3", "C:\\x.mp3", ".."}) {
        ASSERT_TRUE(handle({{"type", "ringtone_update"}, {"ringtone_path", path}, {"volume", "0.2"}}));
        EXPECT_EQ(core::load_settings()->ringtone_path, "bell.mp3") << path;
    }
    EXPECT_EQ(core::load_settings()->ringtone_volume, 1.0f);  // a numeric string is no number
    // Refused paths emit no event and prepare no ringtone.
    EXPECT_EQ(app->payloads("ringtone-updated").size(), 1u);
    EXPECT_EQ(alerts->calls(), std::vector<std::string>{"prepare"});
}

TEST_F(EventHandler, DisconnectOrders) {
    struct Case {
        json message;
        SessionError error;
        std::string event;
        json payload;
    };
    // Both disconnect types emit force-disconnect, with reason device_disconnected or
    // remote_disconnect unless the server supplies one; the server's message, if any, is used in
    // both the event and the error text. force_logout emits force-logout with a fixed message.
    const Case cases[] = {
        {{{"type", "device_disconnected"}},
         {SessionEnd::DeviceDisconnected, "Device disconnected by server"},
         "force-disconnect",
         {{"message", "Device disconnected by server"}, {"reason", "device_disconnected"}}},
        {{{"type", "force_disconnect"}},
         {SessionEnd::ForceDisconnect, "Force disconnect: This device has been disconnected remotely"},
         "force-disconnect",
         {{"message", "This device has been disconnected remotely"}, {"reason", "remote_disconnect"}}},
        {{{"type", "force_disconnect"}, {"message", "bye"}, {"reason", "admin"}},
         {SessionEnd::ForceDisconnect, "Force disconnect: bye"},
         "force-disconnect",
         {{"message", "bye"}, {"reason", "admin"}}},
        // The server's words never change the kind of order.
        {{{"type", "force_disconnect"}, {"message", "Force logout"}},
         {SessionEnd::ForceDisconnect, "Force disconnect: Force logout"},
         "force-disconnect",
         {{"message", "Force logout"}, {"reason", "remote_disconnect"}}},
        {{{"type", "force_logout"}},
         {SessionEnd::ForceLogout, "Force logout: device removed"},
         "force-logout",
         {{"message", "Device removed — please reactivate"}}},
    };
    for (const auto& c : cases) {
        app->clear_events();
        auto r = handle(c.message);
        // Every disconnect order returns an error, which tells the caller to end the session.
        ASSERT_FALSE(r) << c.message.dump();
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(app->payloads(c.event), (std::vector<json>{c.payload})) << c.message.dump();
    }
}

TEST_F(EventHandler, ForceLogoutClearsTheStoredSignIn) {
    // The client's own record is stored first so its removal can be observed.
    ASSERT_TRUE(core::store_auth_token(client.token_record));
    ASSERT_TRUE(core::load_auth_token().value_or(std::nullopt));
    EXPECT_FALSE(handle({{"type", "force_logout"}, {"message", "removed"}}));
    // value_or with the client's record keeps a failed load from passing: only an empty optional
    // equals nullopt.
    EXPECT_EQ(core::load_auth_token().value_or(client.token_record), std::nullopt);
}

TEST_F(EventHandler, MessagesWithoutUsableTypeDoNothing) {
    // An empty object, a numeric type, an uppercase type and a bare string are each accepted
    // without effect.
    for (const json& m : {json::object(), json{{"type", 5}}, json{{"type", "INCOMING_CALL"}}, json("text")}) {
        EXPECT_TRUE(handle(m)) << m.dump();
    }
    EXPECT_TRUE(alerts->calls().empty());
    // Not even a log entry is emitted.
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace norvane::connection
