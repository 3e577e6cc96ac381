/*
 * Exercises the shell's connection commands (status, reconnect) and the start-up auto-connect
 * through the fixture's dispatcher, with FakeRunner in place of the connection manager and a fake
 * clock so expiry and retry delays are fixed. Each test stores a token in the in-memory secrets,
 * sets the shared connected and reconnecting flags, then runs a command or spawns
 * startup_auto_connect. It then checks the answer, the runs the runner recorded, the reconnecting
 * flag and the debug-log lines. A recorded run stays open until runner_.release lets it return, so
 * each test decides when a connection ends.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/mainroad_fixture.hpp"
#include "app/token_refresh.hpp"
#include "connection/connection_manager.hpp"
#include "core/settings.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Expiry texts relative to the fake clock's start (2026-01-01T00:00:00Z).
constexpr const char* kFar = "2026-03-01T00:00:00Z";
// Ten hours after the clock's start; the refresh test expects start-up to log "Token expires in
// 10.0h" for it and refresh before connecting.
constexpr const char* kTenHours = "2026-01-01T10:00:00Z";
// One day before the clock's start, so any token carrying it is already expired.
constexpr const char* kPast = "2025-12-31T00:00:00Z";

class ConnectionTasks : public ShellFixture {
protected:
    // The connected flag is a plain atomic, but the reconnecting flag sits behind an async mutex,
    // so it is set through app::set_reconnecting and blocked on until the write is done.
    void set_flags(bool connected, bool reconnecting) {
        state_.is_connected->store(connected);
        rt::block_on(app::set_reconnecting(state_.is_reconnecting, reconnecting));
    }
    // Gives the tests a clock they move by hand: the keyring test waits for a sleeper and then
    // advances it past each retry delay.
    ScopedFakeClock clock_;
};

// Order of precedence the table pins down: no token gives disconnected whatever the flags, an
// expired or unreadable expiry beats connected, connected beats reconnecting.
TEST_F(ConnectionTasks, StatusTable) {
    struct Case {
        const char* name;
        std::optional<std::string> expires;  // nullopt: nothing stored
        bool connected, reconnecting;
        std::string answer;
    } cases[] = {
        {"no token", std::nullopt, true, true, "disconnected"},
        {"expired wins over connected", kPast, true, true, "expired"},
        {"unparsable expiry is expired", "soon", true, false, "expired"},
        {"connected", kFar, true, true, "connected"},
        {"reconnecting", kFar, false, true, "reconnecting"},
        {"idle", kFar, false, false, "disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each case so a token stored for an earlier case cannot leak into the next
        // answer.
        secrets_->items.clear();
        if (c.expires) store(sample_token(*c.expires));
        set_flags(c.connected, c.reconnecting);
        auto r = call("get_connection_status");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.answer);
    }
    // A stored secret that is not valid JSON makes the command fail with a prefixed error instead
    // of answering a status.
    secrets_->items["auth_token"] = "{not json";
    auto r = call("get_connection_status");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Error checking status: ")) << r.error();
}

// A sign-in the backend refused counts as expired (the window then asks to sign in again);
// a new sign-in does not.
TEST_F(ConnectionTasks, SignInRefusedByTheBackendIsExpired) {
    store(sample_token(kFar));
    set_flags(false, false);
    // The mark matches the token text: while the stored token carries "bearer-1" the status is
    // expired, and storing a different bearer clears that effect without any other call.
    connection::mark_sign_in_rejected(sample_token(kFar).token);
    EXPECT_EQ(call("get_connection_status").value_or(""), "expired");
    auto renewed = sample_token(kFar);
    renewed.token = "bearer-2";
    store(renewed);
    EXPECT_EQ(call("get_connection_status").value_or(""), "disconnected");
    connection::mark_sign_in_rejected("");
}

TEST_F(ConnectionTasks, ReconnectRefusalsLeaveTheRunningTaskAlone) {
    // An hour-long sleep takes the place of a live connection task, so any abort the refusals
    // caused would show on it.
    auto running = rt::spawn([]() -> rt::Task<void> { co_await rt::sleep_for(std::chrono::hours(1)); });
    rt::block_on(app::store_connection_task(state_, running));
    struct Case {
        std::optional<std::string> stored;  // raw secret text
        std::string error;
    } cases[] = {
        {std::nullopt, "No token stored"},
        {core::serialize_auth_token(sample_token(kPast)), "Token expired. Please reactivate."},
    };
    // Each refusal is checked for its exact error text, and only after both do the checks below
    // show that neither touched the flag, the task or the runner.
    for (const auto& c : cases) {
        secrets_->items.clear();
        if (c.stored) secrets_->items["auth_token"] = *c.stored;
        auto r = call("reconnect_websocket");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(running.is_aborted());
    EXPECT_FALSE(reconnecting());
    EXPECT_TRUE(runner_.runs().empty());
    // Aborted here so the hour-long sleep does not outlive the test.
    running.abort();
}

TEST_F(ConnectionTasks, ReconnectReplacesTheTaskAndOnlyTheLiveTaskLowersTheFlag) {
    store(sample_token(kFar));
    ASSERT_TRUE(call("reconnect_websocket"));
    // The command answers before the runner is entered, so the test waits for the run to be
    // recorded.
    ASSERT_TRUE(runner_.wait_for_runs(1));
    auto first = running_task();
    ASSERT_TRUE(first);
    EXPECT_TRUE(reconnecting());

    ASSERT_TRUE(call("reconnect_websocket"));
    ASSERT_TRUE(runner_.wait_for_runs(2));
    // Replacing aborts the first task; it must have finished before the flag is checked, or a late
    // lowering could still happen.
    ASSERT_TRUE(first->wait_for(10s));
    EXPECT_TRUE(first->is_aborted());
    // The aborted task did not lower the flag; the new one holds it up.
    EXPECT_TRUE(reconnecting());
    EXPECT_EQ(runner_.runs()[1].token, sample_token(kFar));
    EXPECT_FALSE(runner_.runs()[1].device_id.empty());

    // Releasing run 1 lets the second task end normally, and only a task that was not aborted
    // lowers the flag.
    runner_.release(1);  // the manager stops for good
    auto second = running_task();
    ASSERT_TRUE(second && second->wait_for(10s));
    EXPECT_FALSE(second->is_aborted());
    EXPECT_FALSE(reconnecting());
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"info: User initiated reconnect", "info: User initiated reconnect"}));
}

TEST_F(ConnectionTasks, OverlappingReconnectsLeaveOneTaskRunning) {
    store(sample_token(kFar));
    std::vector<std::future<app::CommandResult>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return call("reconnect_websocket"); }));
    for (auto& f : calls) ASSERT_TRUE(f.get());
    auto live = running_task();
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->is_aborted());
    // The others were aborted (some before their first step): one connection remains.
    ASSERT_TRUE(runner_.wait_for_active(1));
    EXPECT_TRUE(reconnecting());
    // Let every run return until the live task has ended.
    for (int i = 0; i < 1000 && !live->is_finished(); ++i) {
        for (std::size_t n = 0; n < runner_.runs().size(); ++n) runner_.release(n);
        live->wait_for(10ms);
    }
    ASSERT_TRUE(live->is_finished());
    EXPECT_FALSE(live->is_aborted());
    EXPECT_FALSE(reconnecting());
}

TEST_F(ConnectionTasks, StartupAutoConnect) {
    struct Case {
        const char* name;
        std::optional<std::string> expires;
        bool connects;
        std::vector<std::string> log;
    } cases[] = {
        {"nothing stored", std::nullopt, false, {}},
        {"expired", kPast, false, {"warning: Stored token is expired — please reactivate"}},
        {"valid", kFar, true, {"info: Auto-connecting with stored token..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        secrets_->items.clear();
        app_->clear_events();
        if (c.expires) store(sample_token(*c.expires));
        // runner_ keeps runs across cases, so counts and the run to release are taken relative to
        // this.
        const auto runs_before = runner_.runs().size();
        auto task = rt::spawn([this]() { return app::startup_auto_connect(app_, state_.is_reconnecting); });
        if (c.connects) {
            ASSERT_TRUE(runner_.wait_for_runs(runs_before + 1));
            EXPECT_TRUE(reconnecting());
            // The new run is at index runs_before; releasing it lets the start-up task return.
            runner_.release(runs_before);
        }
        ASSERT_TRUE(task.wait_for(10s));
        EXPECT_EQ(runner_.runs().size(), runs_before + (c.connects ? 1 : 0));
        // In every case, including the connecting one, the flag is down once start-up has
        // finished.
        EXPECT_FALSE(reconnecting());
        EXPECT_EQ(log_messages(), c.log);
    }
}

TEST_F(ConnectionTasks, StartupWaitsForAKeyringThatCannotAnswerYet) {
    // Locked at login, or not answering for a moment: start-up says so once and connects as
    // soon as the sign-in can be read, instead of silently doing nothing.
    struct Case {
        const char* name;
        bool locked;
        int failures;
        std::string message;
    } cases[] = {
        {"locked keyring", true, 0, "Keyring locked: unlock it to connect"},
        {"flaky keyring", false, 2, "Keyring unavailable: Key not found in storage (keyring unavailable: no reply)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->clear_events();
        store(sample_token(kFar));
        secrets_->locked = c.locked;
        // Two failures: the first lookup and the first retry fail, the third lookup succeeds,
        // matching the locked case's two failed attempts.
        secrets_->failures_left = c.failures;
        const auto runs_before = runner_.runs().size();
        auto task = rt::spawn([this]() { return app::startup_auto_connect(app_, state_.is_reconnecting); });
        // One sleeper means start-up has failed its first lookup and is waiting to retry.
        ASSERT_TRUE(clock_->wait_for_sleepers(1));
        // The window hears of the failure before any delay passes, marked not terminal since
        // start-up keeps trying.
        EXPECT_EQ(app_->payloads("connection-retry-error"),
                  (std::vector<json>{{{"message", c.message}, {"terminal", false}}}));
        EXPECT_EQ(log_messages(), std::vector<std::string>{"warning: " + c.message});
        clock_->advance(app::kKeyringRetryFirst);
        if (c.locked) {
            // The retry after the first delay also fails, and the next wait is twice as long, so
            // the clock is moved by two first delays.
            ASSERT_TRUE(clock_->wait_for_sleepers(1));  // still locked: waits longer
            secrets_->locked = false;
            clock_->advance(2 * app::kKeyringRetryFirst);
        } else {
            ASSERT_TRUE(clock_->wait_for_sleepers(1));
            clock_->advance(2 * app::kKeyringRetryFirst);
        }
        ASSERT_TRUE(runner_.wait_for_runs(runs_before + 1));
        EXPECT_EQ(runner_.runs().back().token, sample_token(kFar));
        // Every failed attempt tells the window (which shows one notice); the log says it once.
        EXPECT_EQ(app_->payloads("connection-retry-error").size(), 2u);
        const auto log = log_messages();
        // The window gets both failures, but the warning is logged only for the first.
        EXPECT_EQ(std::count(log.begin(), log.end(), "warning: " + c.message), 1);
        runner_.release(runs_before);
        ASSERT_TRUE(task.wait_for(10s));
    }
}

TEST_F(ConnectionTasks, StartupRefreshesATokenDueSoonAndConnectsWithTheNewOne) {
    FakeHttpServer backend;
    backend.route("POST", "/api/v1/desktop/refresh_token",
                  FakeReply{200, R"({"token":"bearer-2","expires_at":"2026-02-01T00:00:00Z"})"});
    ASSERT_TRUE(core::set_backend_url(backend.base_url()));
    store(sample_token(kTenHours, "https://teams.example/app"));

    auto task = rt::spawn([this]() { return app::startup_auto_connect(app_, state_.is_reconnecting); });
    ASSERT_TRUE(runner_.wait_for_runs(1));
    auto used = runner_.runs()[0].token;
    EXPECT_EQ(used.token, "bearer-2");
    EXPECT_EQ(used.expires_at, "2026-02-01T00:00:00Z");
    // The Teams address is not in the refresh reply, so it is kept from the stored token.
    EXPECT_EQ(used.teams_app_url, "https://teams.example/app");
    ASSERT_EQ(backend.requests().size(), 1u);
    // The refresh authenticates with the old bearer from the stored token.
    EXPECT_EQ(backend.requests()[0].header("authorization"), "Bearer bearer-1");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"info: Token expires in 10.0h — refreshing...",
                                                        "success: Token refreshed — new expiry: 2026-02-01T00:00:00Z",
                                                        "info: Auto-connecting with stored token..."}));
    runner_.release(0);
    ASSERT_TRUE(task.wait_for(10s));
}

}  // namespace
}  // namespace norvane::test
