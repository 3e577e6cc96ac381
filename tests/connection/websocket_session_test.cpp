// ActionCable sessions against the in-process fake server.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "cable_fixture.hpp"
#include "connection/heartbeat.hpp"
#include "connection/outgoing.hpp"
#include "connection/websocket_client.hpp"
#include "core/secret_store.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_http_server.hpp"
#include "support/stalling_resolver.hpp"
#include "support/test_ca.hpp"

namespace norvane::connection {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Subscribe = test::FakeCableOptions::Subscribe;

// Upper bound on every real-time wait in these tests, so a hang fails the test after ten seconds
// instead of blocking the run.
constexpr auto kWait = std::chrono::seconds(10);

// Runs one session per start() call on the runtime and hands its result back through a future.
// Derived fixtures override configure() to change the timings before the task is spawned.
class Session : public ::testing::Test {
protected:
    test::UserFolders folders;
    std::shared_ptr<test::FakeAppHandle> app = std::make_shared<test::FakeAppHandle>();
    std::shared_ptr<test::RecordingAlerts> alerts = std::make_shared<test::RecordingAlerts>();
    std::unique_ptr<WebSocketClient> client;
    std::future<SessionResult<>> result;
    rt::TaskHandle task;

    // A session still running at the end of a test is aborted and awaited. Its task holds a raw
    // pointer to client, so it must not outlive the fixture.
    void TearDown() override {
        if (task.is_finished()) return;
        task.abort();
        task.wait_for(kWait);
    }

    // The default token contains '+', '/' and '='. This lets the test check the query string's
    // percent-encoding (tok%2Bx%2Fy%3D). Each call replaces the client, result and task, so the
    // previous session must already have finished or been aborted.
    void start(const std::string& url, std::string token = "tok+x/y=") {
        client = std::make_unique<WebSocketClient>(test::sign_in(url, std::move(token)), "dev-1", app);
        client->alerts = alerts;
        client->timings.confirmation_timeout = 5s;
        // With a one-hour interval, only the first heartbeat, which goes out at once, appears
        // during a test.
        client->timings.heartbeat_interval = 1h;
        client->timings.connect = {2000ms, 2000ms};
        // Runs after the defaults are set, so a subclass's values win.
        configure(client->timings);
        auto promise = std::make_shared<std::promise<SessionResult<>>>();
        result = promise->get_future();
        // The promise is shared with the coroutine and is set only when the session returns. An
        // aborted session leaves it unset, and result.get() then throws future_error.
        task = rt::spawn([c = client.get(), promise]() -> rt::Task<void> {
            promise->set_value(co_await run_websocket_session(*c));
        });
    }
    virtual void configure(SessionTimings&) {}

    // A result not ready within kWait is recorded as a failure, but get() still blocks until the
    // session ends.
    SessionResult<> finish() {
        EXPECT_EQ(result.wait_for(kWait), std::future_status::ready);
        return result.get();
    }
    // Polls the recorded alerts every 5 ms, up to 2000 times (about ten seconds), until at least n
    // calls are there.
    bool wait_calls(std::size_t n) {
        for (int i = 0; i < 2000; ++i) {
            if (alerts->calls().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

// Follows a whole session: the connect URL, the subscription, the announcement, the first
// heartbeat, an incoming call, a reject sent from another thread and a normal close. It then
// checks that the token reaches neither the output nor the app events.
TEST_F(Session, HappyPathFramesQueryHeartbeatCallAndReject) {
    ASSERT_TRUE(core::secret_store_set("device_id", "dev-1"));
    test::FakeCableServer server;
    // Both streams are captured so that the checks at the end can search all of the session's
    // output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start(server.url());

    ASSERT_TRUE(server.wait_for_action("heartbeat"));
    // Exactly one HTTP request is made, with the token percent-encoded in the query.
    EXPECT_EQ(server.request_targets(),
              std::vector<std::string>{"/cable?token=tok%2Bx%2Fy%3D&client_type=desktop&device_id=dev-1"});
    auto frames = server.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].text, R"({"command":"subscribe","identifier":"{\"channel\":\"NotificationsChannel\"}"})");
    // The data field is itself a JSON string, so it is parsed twice to reach the announced fields.
    json announced = json::parse(json::parse(frames[1].text)["data"].get<std::string>());
    EXPECT_EQ(announced["action"], "desktop_connected");
    EXPECT_EQ(announced["app_version"], NORVANE_VERSION);
    EXPECT_EQ(announced["device_id"], "dev-1");
    EXPECT_EQ(announced["platform"]["os"], "linux");
    EXPECT_EQ(
        frames[2].text,
        R"({"command":"message","identifier":"{\"channel\":\"NotificationsChannel\"}","data":"{\"action\":\"heartbeat\",\"device_id\":\"dev-1\"}"})");
    EXPECT_EQ(app->payloads("websocket-connected"),
              (std::vector<json>{json{{"message", "WebSocket connected to ActionCable"}}}));

    // An incoming call rings before it shows.
    ASSERT_TRUE(server.push_message({{"type", "incoming_call"}, {"data", {{"call_id", "c-1"}, {"from", "+1"}}}}));
    // The alerts are ring then show, two calls in all.
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(alerts->calls(), (std::vector<std::string>{"ring /sounds/ringtone-default.mp3 30", "show c-1"}));

    // A frame whose text merely mentions reject_call is not traced as one.
    ASSERT_TRUE(OUTGOING_SENDER.copy()->send(
        R"({"command":"message","identifier":"{\"channel\":\"NotificationsChannel\"}","data":"{\"action\":\"note\",\"text\":\"reject_call\"}"})"));
    // reject_call from another thread reaches the server as the exact frame.
    std::thread([] { EXPECT_TRUE(send_reject_call("c-1")); }).join();
    // Waiting for the reject_call action proves that the exact frame reached the server through
    // the shared queue from a thread other than the session's.
    ASSERT_TRUE(server.wait_for_action("reject_call"));
    EXPECT_EQ(
        server.frames().back().text,
        R"({"command":"message","identifier":"{\"channel\":\"NotificationsChannel\"}","data":"{\"action\":\"reject_call\",\"call_id\":\"c-1\",\"device_id\":\"dev-1\",\"server_call_id\":\"c-1\"}"})");

    // Code 1000 with an empty reason is a normal end, so the session's result is success.
    ASSERT_TRUE(server.close(1000, ""));
    EXPECT_TRUE(finish());
    EXPECT_EQ(app->payloads("websocket-disconnected"),
              (std::vector<json>{json{{"message", "WebSocket disconnected"}}}));
    // After the end both process-wide slots are empty, so a later reject fails with "not
    // connected" instead of queueing onto a finished session.
    EXPECT_EQ(OUTGOING_SENDER.copy(), nullptr);
    EXPECT_FALSE(HEARTBEAT_TASK.holds_task());
    EXPECT_EQ(test::error_of(send_reject_call("c-1")), "WebSocket not connected");

    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Neither the raw token nor its encoded form may appear anywhere in the captured output.
    EXPECT_EQ(out.find("tok+x"), std::string::npos);
    EXPECT_EQ(out.find("tok%2B"), std::string::npos);
    EXPECT_NE(out.find("WebSocket closed by server (code: 1000, reason: )"), std::string::npos);
    auto count = [&out](std::string_view text) {
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    // Each line must appear exactly once. The earlier note frame that only mentions reject_call
    // must not add a second trace, and desktop_connected is announced a single time.
    EXPECT_EQ(count("Transmitting reject_call to server"), 1u);
    EXPECT_EQ(count("reject_call successfully transmitted"), 1u);
    EXPECT_EQ(count("Sent desktop_connected notification"), 1u);
    // Every app event payload is dumped and searched too, so the encoded token cannot leak through
    // events either.
    for (const auto& e : app->events()) EXPECT_EQ(e.payload.dump().find("tok%2B"), std::string::npos);
}

// The watchdog's waits run on a fake clock: the test moves time and watches what happens.
class ShortDeadline : public Session {
protected:
    // The clock is a fixture member, so it is installed before start() spawns the session and the
    // watchdog sleeps on it.
    test::ScopedFakeClock clock;

private:
    // A 300 ms confirmation limit lets the deadline be reached by advancing the fake clock.
    void configure(SessionTimings& t) override {
        t.confirmation_timeout = 300ms;
        t.connect = {};  // the program's limits: real time, and not what these tests are about
    }
};

// The server ignores the subscribe command. At 299 ms the session is still running; one more
// millisecond ends it with success, logs a warning and emits one disconnect but no connect event.
TEST_F(ShortDeadline, NoConfirmationEndsAtTheDeadline) {
    test::FakeCableServer server({.subscribe = Subscribe::Ignore});
    start(server.url());
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // the watchdog waits for the deadline
    clock->advance(299ms);
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    clock->advance(1ms);
    EXPECT_TRUE(finish());
    auto logs = app->payloads("debug-log");
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        json{{"level", "warning"}, {"message", "Subscription confirmation timeout — reconnecting"}}),
              logs.end());
    EXPECT_EQ(app->event_count("websocket-disconnected"), 1u);
    EXPECT_EQ(app->event_count("websocket-connected"), 0u);
}

// A rejected subscription does not end the session at once. It runs on until the 300 ms
// confirmation deadline and then returns Refused, after emitting subscription-rejected and a
// single disconnect.
TEST_F(ShortDeadline, RejectedSubscriptionGoesOnUntilTheDeadline) {
    test::FakeCableServer server({.subscribe = Subscribe::Reject});
    start(server.url());
    ASSERT_TRUE(app->wait_for_event("subscription-rejected"));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The rejection has arrived and the watchdog is asleep, yet the session has not returned.
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    clock->advance(300ms);
    // The end steps run as for any end; the refusal is the session's result.
    auto r = finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (SessionError{SessionEnd::Refused, "Subscription rejected - device may be disconnected"}));
    EXPECT_EQ(app->payloads("subscription-rejected"),
              (std::vector<json>{json{{"message", "Device connection rejected. Please reactivate your device."}}}));
    EXPECT_EQ(app->event_count("websocket-disconnected"), 1u);
}

// A disconnect message from the server is reported but does not end the session. Only the close
// ends it, and a close without a status code still counts as a normal end.
TEST_F(Session, ServerDisconnectMessageThenCloseWithoutCode) {
    test::FakeCableServer server;
    start(server.url());
    ASSERT_TRUE(app->wait_for_event("websocket-connected"));
    ASSERT_TRUE(server.send_disconnect("server_restart", true));
    ASSERT_TRUE(app->wait_for_event("server-disconnect"));
    // The session goes on: a later call still rings.
    ASSERT_TRUE(server.push_message({{"type", "incoming_call"}, {"data", {{"call_id", "after"}}}}));
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    // nullopt sends a close frame with no status code.
    ASSERT_TRUE(server.close(std::nullopt));
    EXPECT_TRUE(finish());
    EXPECT_EQ(app->event_count("websocket-disconnected"), 1u);
}

// Ping payloads, non-JSON text, an object identifier and a welcome with an embedded message must
// neither end the session nor show the ping's from-ping call. Four calls are expected: two with
// N/A, then the real call's ring and show.
TEST_F(Session, PingPayloadsNeverReachTheHandlerAndGarbageIsSurvived) {
    test::FakeCableServer server;
    start(server.url());
    ASSERT_TRUE(app->wait_for_event("websocket-connected"));
    const json call = {{"type", "incoming_call"}, {"data", {{"call_id", "from-ping"}}}};
    ASSERT_TRUE(server.push_text(json{{"type", "ping"}, {"message", call}}.dump()));
    ASSERT_TRUE(server.push_text("this is not json"));
    ASSERT_TRUE(server.push_text(R"({"identifier":{"channel":"x"}})"));
    ASSERT_TRUE(server.push_text(json{{"type", "welcome"}, {"message", {{"type", "call_ended"}}}}.dump()));
    ASSERT_TRUE(server.push_message({{"type", "incoming_call"}, {"data", {{"call_id", "real"}}}}));
    ASSERT_TRUE(wait_calls(4));
    EXPECT_EQ(alerts->calls(),
              (std::vector<std::string>{"stop N/A", "close N/A", "ring /sounds/ringtone-default.mp3 30", "show real"}));
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
}

// force_logout ends the session with ForceLogout and emits force-logout instead of
// websocket-disconnected. Both the heartbeat slot and the sender slot are left empty.
TEST_F(Session, ForceLogoutEndsTheSessionAndLeavesNothingBehind) {
    test::FakeCableServer server;
    start(server.url());
    ASSERT_TRUE(server.wait_for_action("heartbeat"));
    ASSERT_TRUE(server.push_message({{"type", "force_logout"}}));
    auto r = finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (SessionError{SessionEnd::ForceLogout, "Force logout: device removed"}));
    EXPECT_EQ(app->event_count("force-logout"), 1u);
    // No websocket-disconnected event is emitted on this end, unlike the other ends in these
    // tests.
    EXPECT_EQ(app->event_count("websocket-disconnected"), 0u);
    EXPECT_FALSE(HEARTBEAT_TASK.holds_task());
    EXPECT_EQ(OUTGOING_SENDER.copy(), nullptr);
}

// Gives a one-second stale_after and short connect limits of {1000 ms, 300 ms} in real time, so an
// unanswered handshake or name lookup fails quickly.
class Stale : public Session {
    void configure(SessionTimings& t) override {
        t.stale_after = 1000ms;
        t.connect = {1000ms, 300ms};
    }
};

// Cut off and said so: a server that sent nothing has no HTTP status to report.
TEST_F(Stale, ServerThatNeverAnswersTheHandshakeIsCutOff) {
    struct Case {
        const char* name;
        bool tls;
        std::string error;
    } cases[] = {
        {"plain", false, "WebSocket handshake failed: the server did not answer in time"},
        {"tls", true, "TLS handshake failed: the server did not answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server accepts the TCP connection but never answers the handshake, over plain TCP or
        // over TLS depending on the case.
        test::FakeCableServer server({.tls = c.tls, .answer_handshake = false});
        start(server.url(), "very-secret");
        auto r = finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (SessionError{SessionEnd::Failed, c.error}));
        // A single TCP connection shows that the cut-off handshake is not retried within the
        // session.
        EXPECT_EQ(server.tcp_connection_count(), 1);
    }
}

// An HTTP server answers the upgrade request with 403. The session must fail with an error that
// names that status.
TEST_F(Session, DeclinedUpgradeReportsTheServersStatus) {
    test::FakeHttpServer server;
    server.set_handler([](const test::RecordedRequest&) { return test::FakeReply{403, R"({"error":"no"})"}; });
    start("ws://127.0.0.1:" + std::to_string(server.port()) + "/cable");
    auto r = finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (SessionError{SessionEnd::Failed, "WebSocket handshake failed: HTTP 403"}));
}

// The silence limit on the fake clock; connecting keeps the program's limits (they run in real
// time, and a loaded machine may take longer than the Stale fixture's short ones).
class Silence : public Session {
    // A one-second stale_after is the silence limit that the fake clock is advanced past.
    void configure(SessionTimings& t) override {
        t.stale_after = 1000ms;
        t.connect = {};
    }
};

// Frames keep a session alive past the silence limit; silence for the limit ends it. Time is
// the fake clock's (the heartbeat and the watchdog sleep on it); the server sends no pings
// of its own.
TEST_F(Silence, SilentConnectionEndsLikeAReadError) {
    // The clock is installed before start(), so the heartbeat and the watchdog sleep on fake time.
    test::ScopedFakeClock clock;
    test::FakeCableServer server({.ping_interval = std::chrono::hours(1)});
    testing::internal::CaptureStderr();
    start(server.url());
    ASSERT_TRUE(server.wait_for_action("desktop_connected"));
    // Both sleepers must be waiting before time moves; otherwise an advance could pass before the
    // watchdog arms.
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    clock->advance(900ms);
    // Taking the debug-log count before the frame lets the wait below tell when the frame has been
    // handled.
    const auto logged = app->event_count("debug-log");
    ASSERT_TRUE(server.push_text(R"({"type":"welcome"})"));  // a sign of life, seen as a log entry
    ASSERT_TRUE(app->wait_for_event("debug-log", kWait, logged + 1));
    clock->advance(900ms);  // past the limit counted from the start, not from the last frame
    // The frame came at 900 ms and the clock now reads 1800 ms. That is more than 1000 ms since
    // the start but only 900 ms since the frame, so the watchdog must sleep again.
    ASSERT_TRUE(clock->wait_for_sleepers(2)) << "the session ended although a frame came 900 ms ago";
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    // At 2800 ms the last frame is 1900 ms old, past the limit. The session ends with success and
    // logs the stale error, as a read error does.
    clock->advance(1000ms);
    EXPECT_TRUE(finish());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->event_count("websocket-disconnected"), 1u);
    EXPECT_NE(err.find("WebSocket error: no frame received for 1000 ms, connection is stale"), std::string::npos)
        << err;
}

// The connect limit bounds the name lookup too, and an abort does not wait for a lookup.
TEST_F(Stale, NameLookupThatNeverAnswers) {
    // The host resolves through a resolver that blocks until release(). The lambda polls, for
    // about two seconds, until exactly n lookups are blocked.
    const std::string url = "wss://" + std::string(test::stall::kHost) + "/cable";
    auto lookups_waiting = [](int n) {
        for (int i = 0; i < 2000 && test::stall::lookups_waiting() != n; ++i) std::this_thread::sleep_for(1ms);
        return test::stall::lookups_waiting() == n;
    };

    start(url);
    ASSERT_TRUE(lookups_waiting(1));
    // An abort during a blocked lookup must return promptly. The lookup itself stays blocked, so
    // the count is still 1.
    task.abort();
    ASSERT_TRUE(task.wait_for(kWait));
    EXPECT_EQ(test::stall::lookups_waiting(), 1);
    EXPECT_THROW(result.get(), std::future_error);  // the aborted session returned nothing

    // The second session is ended by the connect limit with a resolve error while its lookup still
    // blocks, which leaves two lookups waiting.
    start(url);
    auto r = finish();
    // The count is read before release(), which unblocks every waiting lookup.
    const int still_waiting = test::stall::lookups_waiting();
    test::stall::release();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              (SessionError{SessionEnd::Failed, "Failed to resolve stalling-resolver.test: Connection timed out"}));
    EXPECT_EQ(still_waiting, 2);
}

// A handler that is blocked in show for longer than the silence limit must not make the watchdog
// end the session, because silence is counted from the end of the handler.
TEST_F(Silence, SlowHandlerIsNotMistakenForASilentServer) {
    test::ScopedFakeClock clock;
    test::FakeCableServer server({.ping_interval = std::chrono::hours(1)});
    std::promise<void> shown;
    // show_gate holds the show alert until the promise is set, so the read loop stays inside the
    // handler.
    alerts->show_gate = shown.get_future().share();
    start(server.url());
    ASSERT_TRUE(server.wait_for_action("desktop_connected"));
    ASSERT_TRUE(server.push_message({{"type", "incoming_call"}, {"data", {{"call_id", "slow"}}}}));
    ASSERT_TRUE(wait_calls(2));  // showing has begun and waits; nothing is read meanwhile
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    clock->advance(1500ms);  // longer than the silence limit; the watchdog is due
    shown.set_value();
    // Silence counts from the handler's end: the watchdog goes back to sleep.
    ASSERT_TRUE(clock->wait_for_sleepers(2)) << "the session ended after a slow handler";
    // call_ended is read and handled after the slow show, which proves the read loop resumed and
    // the session is still alive.
    ASSERT_TRUE(server.push_message({{"type", "call_ended"}, {"data", {{"call_id", "slow"}}}}));
    ASSERT_TRUE(wait_calls(3));
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(app->event_count("websocket-disconnected"), 0u);
}

// A frame of 512 KiB is read and ignored. A frame one byte over kMaxMessageBytes ends the session
// like a read error, and the error is logged exactly once.
TEST_F(Session, OversizedFrameEndsTheSessionLikeAReadError) {
    test::FakeCableServer server;
    testing::internal::CaptureStderr();
    start(server.url());
    ASSERT_TRUE(app->wait_for_event("websocket-connected"));
    // A large but allowed frame is read and survived (it is no ActionCable message).
    ASSERT_TRUE(server.push_text(std::string(512 * 1024, '0')));
    ASSERT_TRUE(server.push_message({{"type", "incoming_call"}, {"data", {{"call_id", "after"}}}}));
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    // One byte over the limit: the frame is refused from its header, not read into memory.
    ASSERT_TRUE(server.push_text("[" + std::string(kMaxMessageBytes - 1, '0') + "]"));
    EXPECT_TRUE(finish());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->event_count("websocket-disconnected"), 1u);
    const std::string line = "WebSocket error: message from the server larger than 1 MiB";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    // Equal first and last positions mean the error line appears only once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

// SSL_CERT_FILE first names a file that does not exist, so the server's certificate is not trusted
// and the session fails with a TLS error. It then names the server's own certificate, and the
// session connects.
TEST_F(Session, SecureServerTrustedThroughTheCertificateStore) {
    test::FakeCableServer server({.tls = true});
    {
        // Not trusted: the TLS handshake fails and nothing is subscribed.
        test::ScopedEnv no_ca("SSL_CERT_FILE", (folders.path() / "none.pem").string());
        start(server.url());
        auto r = finish();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text.find("TLS"), std::string::npos) << r.error().text;
    }
    test::ScopedEnv ca("SSL_CERT_FILE", server.certificate_file().string());
    start(server.url());
    ASSERT_TRUE(server.wait_for_action("desktop_connected"));
    // A 4001 close code with a reason still ends the session with success.
    ASSERT_TRUE(server.close(4001, "bye"));
    EXPECT_TRUE(finish());
}

}  // namespace
}  // namespace norvane::connection
