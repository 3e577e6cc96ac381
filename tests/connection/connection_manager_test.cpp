// The connection manager against the fake ActionCable server, with short timings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "cable_fixture.hpp"
#include "connection/connection_manager.hpp"
#include "connection/heartbeat.hpp"
#include "connection/outgoing.hpp"
#include "support/child_process.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"

namespace norvane::connection {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Retries what the real policy retries, after 10 ms.
class FastPolicy final : public ReconnectPolicy {
public:
    // Retries only FailedWillRetry states, always after 10ms, so the manager logs "Waiting 10ms
    // before reconnect" between cycles.
    bool should_retry(const ConnectionState& s) const override { return s.phase == ConnectionPhase::FailedWillRetry; }
    std::chrono::milliseconds next_delay(const ConnectionState&) const override { return 10ms; }
    std::string_view name() const override { return "FastPolicy"; }
};

// Passes at once; its name appears in the manager's "Running validator" and "passed" log lines.
class AlwaysValid final : public Validator {
public:
    rt::Task<ValidationResult> validate() override { co_return ValidationResult::valid(); }
    std::string_view name() const override { return "AlwaysValid"; }
};

// The mutex guards the vectors because the manager calls the listener from its own task while the
// test thread reads log_lines().
class RecordingListener final : public ConnectionListener {
public:
    rt::Task<void> on_state_change(const ConnectionState& s) override {
        std::lock_guard lock(mutex);
        states.push_back(s);
        co_return;
    }
    // Errors are dropped; tests check the state list and the app's events instead.
    rt::Task<void> on_error(std::string, bool) override { co_return; }
    rt::Task<void> on_log(LogLevel, std::string message) override {
        std::lock_guard lock(mutex);
        logs.push_back(std::move(message));
        co_return;
    }
    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex);
        return logs;
    }
    std::mutex mutex;
    std::vector<ConnectionState> states;
    std::vector<std::string> logs;
};

class Manager : public ::testing::Test {
protected:
    // Constructed first, so stored settings and sign-ins of every test land in a temporary folder.
    test::UserFolders folders;
    std::shared_ptr<test::FakeAppHandle> app = std::make_shared<test::FakeAppHandle>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    rt::TaskHandle task;

    // TearDown runs even after a failed assertion. Aborting and waiting here stops any manager
    // still running before the members, and with them the redirected folders, are destroyed.
    void TearDown() override {
        task.abort();
        task.wait_for(10s);
    }

    // A 50ms heartbeat shows up quickly at the server. A 5s confirmation timeout does not fire
    // unless a test shortens it.
    ManagerOptions options(bool token_validator_only = false) {
        ManagerOptions o;
        o.policy = std::make_unique<FastPolicy>();
        o.extra_listener = listener;
        o.alerts = std::make_shared<test::RecordingAlerts>();
        o.timings.heartbeat_interval = 50ms;
        o.timings.confirmation_timeout = 5s;
        // The manager passes the sign-in and a token loader. token_validator_only selects a real
        // TokenValidator over them; otherwise a validator that always passes is used.
        o.make_validators = [token_validator_only](const core::AuthToken& t, AuthTokenLoader cycle_read) {
            std::vector<std::unique_ptr<Validator>> v;
            if (token_validator_only)
                v.push_back(std::make_unique<TokenValidator>(t, std::move(cycle_read)));
            else
                v.push_back(std::make_unique<AlwaysValid>());
            return v;
        };
        return o;
    }

    void start(core::AuthToken token, ManagerOptions o) {
        // app is copied into the lambda, so the task holds its own reference. mutable lets the
        // captured token and options be moved into run_connection_manager, with "dev-1" as the
        // device id.
        task = rt::spawn([app = app, token = std::move(token), o = std::move(o)]() mutable -> rt::Task<void> {
            co_await run_connection_manager(app, std::move(token), "dev-1", std::move(o));
        });
    }
};

// A normal close (code 1000) is reported as a will-retry failure. After the 10ms wait a new cycle
// runs the validators again and counts from attempt #1. Aborting then closes every connection and
// clears the heartbeat and sender globals, after which no more heartbeats arrive.
TEST_F(Manager, NormalCloseReconnectsAsAFirstCycleAndAbortLeavesNothingRunning) {
    test::FakeCableServer server;
    start(test::sign_in(server.url()), options());
    // Waiting for a heartbeat ensures the first session is fully up before the server closes it.
    ASSERT_TRUE(server.wait_for_action("heartbeat"));
    ASSERT_TRUE(server.close(1000, "restart"));
    ASSERT_TRUE(server.wait_until([&] { return server.connection_count() == 2; }));
    ASSERT_TRUE(server.wait_until([&] { return server.actions("desktop_connected").size() == 2; }));

    // Both cycles are first cycles: validators announced, attempt #1 each time.
    auto logs = listener->log_lines();
    const std::vector<std::string> cycle = {"Running validator: AlwaysValid", "Validator AlwaysValid passed",
                                            "Connection attempt #1 starting"};
    const std::vector<std::string> between = {"Connection failed (will retry): Connection closed normally",
                                              "Waiting 10ms before reconnect"};
    std::vector<std::string> expected = cycle;
    expected.insert(expected.end(), between.begin(), between.end());
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    // Only the prefix is compared, because the second session may log more lines after these.
    ASSERT_GE(logs.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(logs.begin(), logs.begin() + expected.size()), expected);

    task.abort();
    ASSERT_TRUE(task.wait_for(10s));
    ASSERT_TRUE(server.wait_until([&] { return server.open_connections() == 0; }));
    // HEARTBEAT_TASK and OUTGOING_SENDER are process-wide, so anything left in them would carry
    // into the next test.
    EXPECT_FALSE(HEARTBEAT_TASK.holds_task());
    EXPECT_EQ(OUTGOING_SENDER.copy(), nullptr);
    auto beats = server.actions("heartbeat").size();
    std::this_thread::sleep_for(200ms);  // four heartbeat intervals
    EXPECT_EQ(server.actions("heartbeat").size(), beats);
}

TEST_F(Manager, MissedConfirmationEndsTheSessionAndReconnects) {
    // The server never confirms the subscription, so the 200ms confirmation timeout ends each
    // session. The manager reports this as a normal close, retries, and never emits
    // websocket-connected.
    test::FakeCableServer server({.subscribe = test::FakeCableOptions::Subscribe::Ignore});
    auto o = options();
    o.timings.confirmation_timeout = 200ms;
    start(test::sign_in(server.url()), std::move(o));
    ASSERT_TRUE(server.wait_until([&] { return server.connection_count() >= 2; }));
    auto logs = listener->log_lines();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Connection failed (will retry): Connection closed normally"),
              logs.end());
    EXPECT_EQ(app->event_count("websocket-connected"), 0u);
}

TEST_F(Manager, ForceLogoutClearsTheSignInAndStops) {
    test::FakeCableServer server;
    auto token = test::sign_in(server.url());
    ASSERT_TRUE(core::store_auth_token(token));
    start(token, options());
    ASSERT_TRUE(server.wait_for_action("desktop_connected"));
    ASSERT_TRUE(server.push_message({{"type", "force_logout"}}));
    ASSERT_TRUE(task.wait_for(10s));
    // value_or(token) turns a load error into the token itself, so the check fails both when the
    // load errors and when the sign-in is still stored.
    EXPECT_EQ(core::load_auth_token().value_or(token), std::nullopt);
    ASSERT_FALSE(listener->states.empty());
    EXPECT_EQ(listener->states.back().phase, ConnectionPhase::FailedTerminal);
    EXPECT_EQ(listener->states.back().error, "Force logout: device removed");
    EXPECT_EQ(app->event_count("token-expired"), 0u);
    // A single connection proves force_logout does not reconnect.
    EXPECT_EQ(server.connection_count(), 1);
}

// Both the given and the stored sign-in are expired, so the real TokenValidator fails. That yields
// one token-expired event with a fixed message and a terminal "Token has expired" state.
TEST_F(Manager, ExpiredTokenStopsWithTokenExpired) {
    auto token = test::sign_in("ws://127.0.0.1:1/cable");
    token.expires_at = "2000-01-01T00:00:00Z";
    ASSERT_TRUE(core::store_auth_token(token));
    start(token, options(true));
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_EQ(app->payloads("token-expired"),
              (std::vector<json>{json{{"message", "Your session has expired. Please reactivate the device."}}}));
    EXPECT_EQ(listener->states.back().phase, ConnectionPhase::FailedTerminal);
    EXPECT_EQ(listener->states.back().error, "Token has expired");
}

TEST_F(Manager, RefreshedTokenTakesEffectAtTheNextAttempt) {
    test::FakeCableServer server;
    // The manager starts with an expired copy, but a refreshed sign-in is stored.
    auto old_token = test::sign_in(server.url(), "old-token");
    old_token.expires_at = "2000-01-01T00:00:00Z";
    ASSERT_TRUE(core::store_auth_token(test::sign_in(server.url(), "first-refresh")));
    // The manager is handed an expired copy, yet it connects: the TokenValidator's loader reads
    // the stored "first-refresh" sign-in.
    start(old_token, options(true));
    ASSERT_TRUE(server.wait_for_action("desktop_connected"));

    ASSERT_TRUE(core::store_auth_token(test::sign_in(server.url(), "second-refresh")));
    ASSERT_TRUE(server.close(1000, ""));
    ASSERT_TRUE(server.wait_until([&] { return server.connection_count() == 2; }));
    auto targets = server.request_targets();
    // The trailing "&" makes the whole token value match, not just a prefix; targets are in
    // connection order.
    EXPECT_NE(targets[0].find("token=first-refresh&"), std::string::npos) << targets[0];
    EXPECT_NE(targets[1].find("token=second-refresh&"), std::string::npos) << targets[1];
    EXPECT_EQ(app->event_count("token-expired"), 0u);
}

// A server that refuses the device counts as a failed attempt: the program's own policy
// waits longer each time, up to its maximum. Time is the fake clock's; the test moves it only
// once the session has heard its refusal, or the confirmation deadline would end the session
// first and count as a normal close.
TEST_F(Manager, RefusalsBackOffToThePolicyMaximum) {
    using Options = test::FakeCableOptions;
    // A rejected subscription leaves the socket open until the confirmation deadline. A refusal
    // that allows reconnecting ends the session at once.
    const struct {
        const char* name;
        Options server;
        const char* refusal_event;  // what the session emits on hearing the refusal
        bool runs_to_deadline;      // the session goes on until its confirmation deadline
    } cases[] = {
        {"subscription rejected", {.subscribe = Options::Subscribe::Reject}, "subscription-rejected", true},
        {"connection refused, reconnect allowed",
         {.refuse = Options::Refusal{"invalid_request", true}},
         "server-disconnect",
         false},
    };
    // The program's policy starts at 5s, doubles each time, and holds at 60s, so the sixth wait is
    // 60s again.
    const std::pair<const char*, std::chrono::seconds> waits[] = {
        {"Waiting 5s before reconnect", 5s},   {"Waiting 10s before reconnect", 10s},
        {"Waiting 20s before reconnect", 20s}, {"Waiting 40s before reconnect", 40s},
        {"Waiting 60s before reconnect", 60s}, {"Waiting 60s before reconnect", 60s},
    };
    constexpr auto kDeadline = 200ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fake clock. app and listener are replaced before options() and
        // start() read them, so event and log counts start at zero.
        test::ScopedFakeClock clock;
        app = std::make_shared<test::FakeAppHandle>();
        listener = std::make_shared<RecordingListener>();
        test::FakeCableServer server(c.server);
        auto o = options();
        o.policy = nullptr;  // the program's policy
        o.timings.confirmation_timeout = kDeadline;
        start(test::sign_in(server.url()), std::move(o));
        std::size_t attempt = 0;
        for (const auto& [line, wait] : waits) {
            SCOPED_TRACE(line);
            // The third argument asks for the nth occurrence, so each iteration waits for that
            // attempt's own refusal.
            ASSERT_TRUE(app->wait_for_event(c.refusal_event, 10s, ++attempt));
            if (c.runs_to_deadline) {
                // The session's deadline wait appears as a sleeper of exactly kDeadline; advancing
                // by that amount fires it.
                ASSERT_TRUE(clock->wait_for_sleeper(kDeadline));  // the watchdog
                clock->advance(kDeadline);
            }
            // The manager's backoff sleep must be registered with this exact length, and its
            // "Waiting" line must be the newest log entry.
            ASSERT_TRUE(clock->wait_for_sleeper(wait));  // the manager, before the next attempt
            auto logs = listener->log_lines();
            ASSERT_FALSE(logs.empty());
            EXPECT_EQ(logs.back(), line);
            clock->advance(wait);
        }
        // Seven connections: the first attempt plus one after each of the six waits.
        EXPECT_TRUE(server.wait_until([&] { return server.connection_count() == 7; }));
        // The manager is stopped before the next case reassigns task and replaces the clock.
        task.abort();
        ASSERT_TRUE(task.wait_for(10s));
    }
}

// A refusal that says not to come back ends the manager; one that refuses the sign-in
// takes the expired sign-in's way (the user is asked to sign in again).
TEST_F(Manager, RefusalsWithoutReconnectStop) {
    const struct {
        const char* reason;
        std::size_t token_expired;
    } cases[] = {{"unauthorized", 1}, {"remote", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        app = std::make_shared<test::FakeAppHandle>();
        listener = std::make_shared<RecordingListener>();
        test::FakeCableServer server({.refuse = test::FakeCableOptions::Refusal{c.reason, false}});
        start(test::sign_in(server.url()), options());
        ASSERT_TRUE(task.wait_for(5s));
        EXPECT_EQ(server.connection_count(), 1);
        ASSERT_FALSE(listener->states.empty());
        EXPECT_EQ(listener->states.back().phase, ConnectionPhase::FailedTerminal);
        EXPECT_EQ(app->event_count("token-expired"), c.token_expired);
        // A refused sign-in now counts as expired, so the window asks to sign in again.
        EXPECT_EQ(is_sign_in_rejected("secret-token-value"), c.token_expired == 1);
        mark_sign_in_rejected("");
    }
}

// Whether to reconnect follows the kind of order, never words inside the server's message.
TEST_F(Manager, ServerWordsInAnOrderDoNotDecideWhetherToReconnect) {
    // Both messages arrive in a force_disconnect order, so the manager reconnects despite wording
    // that mentions logout.
    for (const char* words : {"Force logout", "Device disconnected by user"}) {
        SCOPED_TRACE(words);
        test::FakeCableServer server;
        start(test::sign_in(server.url()), options());
        ASSERT_TRUE(server.wait_for_action("desktop_connected"));
        ASSERT_TRUE(server.push_message({{"type", "force_disconnect"}, {"message", words}}));
        EXPECT_TRUE(server.wait_until([&] { return server.connection_count() == 2; }, 5s));
        task.abort();
        ASSERT_TRUE(task.wait_for(10s));
    }
}

// A backend that no longer accepts the token (401) is an expired sign-in, not a retry.
TEST_F(Manager, DeviceStatus401AsksToSignInAgain) {
    // Every request gets 401, and set_backend_url points the program's validators at this server.
    test::FakeHttpServer backend;
    backend.set_handler([](const test::RecordedRequest&) { return test::FakeReply{401, "session gone"}; });
    ASSERT_TRUE(core::set_backend_url(backend.base_url()));
    auto token = test::sign_in("ws://127.0.0.1:1/cable");
    ASSERT_TRUE(core::store_auth_token(token));
    auto o = options();
    o.make_validators = nullptr;  // the program's validators
    // Stdout is captured and discarded, keeping the validators' printed output out of the test
    // log.
    testing::internal::CaptureStdout();
    start(token, std::move(o));
    const bool stopped = task.wait_for(5s);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stopped);
    // One request means a 401 is not retried.
    EXPECT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(listener->states.back().phase, ConnectionPhase::FailedTerminal);
    EXPECT_EQ(app->payloads("token-expired"),
              (std::vector<json>{json{{"message", "Your session has expired. Please reactivate the device."}}}));
    EXPECT_TRUE(is_sign_in_rejected(token.token));
    mark_sign_in_rejected("");
}

// Each cycle reads the secret store once, and never on one of the run time's threads: a
// keyring that is slow or waits on a prompt must not starve the pool.
TEST_F(Manager, EachCycleReadsTheSignInOnceAndOffThePool) {
    test::FakeHttpServer backend;
    // A 500 does not stop the manager, so it keeps cycling; the test waits for three requests.
    backend.set_handler([](const test::RecordedRequest&) { return test::FakeReply{500, "busy"}; });
    ASSERT_TRUE(core::set_backend_url(backend.base_url()));
    auto token = test::sign_in("ws://127.0.0.1:1/cable");
    ASSERT_TRUE(core::store_auth_token(token));
    struct Reads {
        std::atomic<int> count{0};
        std::atomic<int> on_pool{0};
    };
    auto reads = std::make_shared<Reads>();
    auto o = options();
    o.make_validators = nullptr;  // the program's validators
    // Counts every read and those made on a run-time worker thread, then returns what is stored.
    o.load_token = [reads] {
        reads->count++;
        if (rt::on_worker_thread()) reads->on_pool++;
        return core::read_stored_auth_token();
    };
    testing::internal::CaptureStdout();
    start(token, std::move(o));
    // Polls every 5ms for up to 10s.
    const bool cycled = test::poll_until([&] { return backend.requests().size() >= 3; }, 10s, 5ms);
    task.abort();
    task.wait_for(10s);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cycled);
    const auto cycles = static_cast<int>(backend.requests().size());
    // The last cycle may have read the store and been aborted before its request.
    EXPECT_GE(reads->count.load(), cycles);
    EXPECT_LE(reads->count.load(), cycles + 1);
    EXPECT_EQ(reads->on_pool.load(), 0);
}

TEST(RetryDelayText, Forms) {
    // Whole seconds print without decimals, fractions keep only the digits they need (1500ms gives
    // "1.5s", 60250ms gives "60.25s"), and anything under a second prints in milliseconds.
    EXPECT_EQ(format_retry_delay(5000ms), "5s");
    EXPECT_EQ(format_retry_delay(1500ms), "1.5s");
    EXPECT_EQ(format_retry_delay(60250ms), "60.25s");
    EXPECT_EQ(format_retry_delay(500ms), "500ms");
}

}  // namespace
}  // namespace norvane::connection
