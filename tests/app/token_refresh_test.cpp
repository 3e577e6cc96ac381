/*
 * Tests the sign-in token refresh: the hours-left text, a single refresh_token_if_due pass against
 * a fake backend, refreshes racing other changes of the stored sign-in, the periodic loop's
 * timing, and the manual refresh_token command. The fixture builds on ShellFixture, whose store,
 * stored, call and log_messages work on the stored token, the commands and the log. SetUp points
 * the backend address at a local FakeHttpServer, so each refresh request lands there. A
 * ScopedFakeClock drives time: expiries are measured from its fixed start, and the loop's sleeps
 * end only when the test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "app/mainroad_fixture.hpp"
#include "app/token_refresh.hpp"
#include "core/settings.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fake clock starts at 2026-01-01T00:00:00Z.
constexpr const char* kNewExpiry = "2026-01-08T00:00:00Z";
// A successful answer with a new bearer and an expiry one week after the clock's start. That is
// far enough away that a refreshed token is not due again, which the loop test relies on.
const FakeReply kRefreshed{200, std::string(R"({"token":"bearer-2","expires_at":")") + kNewExpiry + "\"}"};

class TokenRefresh : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Runs after the base SetUp. A fatal failure here skips the test body, so no refresh runs
        // against a wrong address.
        ASSERT_TRUE(core::set_backend_url(backend_.base_url()));
    }
    void refresh_if_due() { rt::block_on(app::refresh_token_if_due(app_)); }
    void reply(FakeReply r) { backend_.route("POST", "/api/v1/desktop/refresh_token", std::move(r)); }

    ScopedFakeClock clock_;
    FakeHttpServer backend_;
};

// The time left is cut to whole minutes, then shown in hours with one decimal. For example,
// 01:30:30 gives 90 minutes, so 1.5, and 12:30:59 gives 750 minutes, so 12.5. Half a minute past
// the expiry gives 0.0, not a negative zero, and so does an unreadable expiry.
TEST_F(TokenRefresh, HoursLeftText) {
    const auto now = clock_->now();
    struct Case {
        std::string expires, text;
    } cases[] = {
        {"2026-01-01T01:30:30Z", "1.5"},  // 90 whole minutes
        {"2026-01-01T12:30:59Z", "12.5"},
        {"2025-12-31T21:00:00Z", "-3.0"},
        {"2025-12-31T23:59:30Z", "0.0"},  // less than a minute ago
        {"not a date", "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::hours_left_text(sample_token(c.expires), now), c.text) << c.expires;
}

// A token is due only while it has a few hours left: 30 hours left, already expired or unreadable
// sends nothing, while 5 or 1.5 hours sends one request. A 401, or a JSON error in the backend's
// words, raises token-expired; a plain HTTP 500 only logs a retry warning. The stored token is
// never removed here.
TEST_F(TokenRefresh, RefreshIfDueCases) {
    struct Case {
        const char* name;
        std::string expires;
        std::optional<FakeReply> reply;  // nullopt: no request expected
        std::vector<std::string> log;
        bool token_expired_event;
        std::string bearer_after;
    } cases[] = {
        {"30 hours left", "2026-01-02T06:00:00Z", std::nullopt, {}, false, "bearer-1"},
        {"already expired", "2025-12-31T00:00:00Z", std::nullopt, {}, false, "bearer-1"},
        {"unparsable", "tomorrow", std::nullopt, {}, false, "bearer-1"},
        {"refreshed",
         "2026-01-01T01:30:30Z",
         kRefreshed,
         {"info: Token expires in 1.5h — refreshing...",
          std::string("success: Token refreshed — new expiry: ") + kNewExpiry},
         false,
         "bearer-2"},
        {"unauthorized",
         "2026-01-01T05:00:00Z",
         FakeReply{401, R"({"error":"revoked"})"},
         {"info: Token expires in 5.0h — refreshing...", "warning: Token refresh failed — please reactivate"},
         true,
         "bearer-1"},
        {"server error",
         "2026-01-01T05:00:00Z",
         FakeReply{500, "oops", "text/plain"},
         {"info: Token expires in 5.0h — refreshing...",
          "warning: Token refresh failed (will retry): Token refresh failed: HTTP 500"},
         false,
         "bearer-1"},
        {"refused in the backend's own words",
         "2026-01-01T05:00:00Z",
         FakeReply{500, R"({"error":"session expired"})"},
         {"info: Token expires in 5.0h — refreshing...", "warning: Token refresh failed — please reactivate"},
         true,
         "bearer-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->clear_events();
        // The fake backend keeps every request across cases, so the count is compared with its
        // size before this case.
        const auto requests_before = backend_.requests().size();
        store(sample_token(c.expires, "https://teams.example/app"));
        if (c.reply) reply(*c.reply);
        refresh_if_due();
        EXPECT_EQ(backend_.requests().size(), requests_before + (c.reply ? 1 : 0));
        EXPECT_EQ(log_messages(), c.log);
        EXPECT_EQ(app_->event_count("token-expired"), c.token_expired_event ? 1u : 0u);
        if (c.token_expired_event) {
            EXPECT_EQ(app_->payloads("token-expired")[0],
                      json({{"message", "Your session has expired. Please reactivate the device."}}));
        }
        auto after = stored();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->token, c.bearer_after);
        // Only the bearer token and its expiry ever change.
        auto expected =
            sample_token(c.bearer_after == "bearer-2" ? kNewExpiry : c.expires, "https://teams.example/app");
        expected.token = c.bearer_after;
        // Apart from the bearer and its expiry, the stored token must equal what was stored, app
        // address included.
        EXPECT_EQ(*after, expected);
    }
}

// Words in a failure that are not the backend's (here the address in a connection failure) never
// end the sign-in.
TEST_F(TokenRefresh, AnUnreachableBackendIsTriedAgainWhateverItsAddressSays) {
    // The server is destroyed at the end of the block, leaving an address nothing listens on. Its
    // path then carries the words expired and unauthorized, which must not count as a refusal.
    std::string gone;
    {
        FakeHttpServer server;
        gone = server.base_url();
    }
    ASSERT_TRUE(core::set_backend_url(gone + "/expired/unauthorized"));
    store(sample_token("2026-01-01T05:00:00Z", "https://teams.example/app"));
    refresh_if_due();
    EXPECT_EQ(app_->event_count("token-expired"), 0u);
    // One info line starts the refresh, and one retry warning begins with the unreachable address.
    ASSERT_EQ(log_messages().size(), 2u);
    EXPECT_TRUE(log_messages()[1].starts_with("warning: Token refresh failed (will retry): Request to " + gone))
        << log_messages()[1];
}

// The handler changes the stored sign-in while the request is in flight. The timed refresh then
// stores nothing and keeps the newer state; the manual command fails with a store error and
// likewise leaves that state alone.
TEST_F(TokenRefresh, ARefreshFinishingAfterTheSignInChangedStoresNothing) {
    struct Case {
        const char* name;
        std::optional<core::AuthToken> meanwhile;  // nullopt: logged out
    } cases[] = {
        {"logged out", std::nullopt},
        {"activated again", core::AuthToken{"other-bearer", "wss://x/cable", 9, "Carol", "c@example.com",
                                            "2026-06-01T00:00:00Z", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(sample_token("2026-01-01T05:00:00Z"));
        backend_.set_handler([&](const RecordedRequest&) {
            if (c.meanwhile)
                EXPECT_TRUE(core::store_auth_token(*c.meanwhile));
            else
                EXPECT_TRUE(core::clear_auth_token());
            return kRefreshed;
        });
        refresh_if_due();
        EXPECT_EQ(stored(), c.meanwhile);

        store(sample_token("2026-01-01T05:00:00Z"));
        auto r = call("refresh_token");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Failed to store token: ")) << r.error();
        EXPECT_EQ(stored(), c.meanwhile);
    }
}

// The expected state is the other writer's result: the new app address kept together with the
// refreshed bearer, or no token after a logout.
TEST_F(TokenRefresh, AWriteBetweenTheRefreshCheckAndItsStoreIsNotOverwritten) {
    // Another change of the sign-in starts right after the refresh has read the current one;
    // it must come after the refresh's store, not be overwritten by it.
    struct Case {
        const char* name;
        std::function<void()> write;
        std::optional<core::AuthToken> after;
    };
    auto refreshed = sample_token(kNewExpiry, "https://teams.microsoft.com/l/app/app-9");
    refreshed.token = "bearer-2";
    const Case cases[] = {
        {"Teams address set",
         [this] {
             EXPECT_TRUE(call("set_teams_app_url", {{"appId", "app-9"}}));
         },
         refreshed},
        {"logged out",
         [this] {
             auto logout = std::async(std::launch::async, [this] { return call("logout"); });
             // Runs on the writer thread. Advancing only once logout sleeps on the fake clock
             // makes the 100 ms advance reach that sleep.
             EXPECT_TRUE(clock_->wait_for_sleepers(1));  // its grace period for the farewell frame
             clock_->advance(100ms);
             EXPECT_TRUE(logout.get());
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(sample_token("2026-01-01T05:00:00Z"));
        std::atomic<bool> armed{false};
        backend_.set_handler([&](const RecordedRequest&) {
            // Set when the backend answers, so the next auth_token look-up is the refresh's check
            // before its store.
            armed = true;  // the next look-up is the refresh's check
            return kRefreshed;
        });
        std::thread writer;
        // Runs after each secret look-up. The exchange makes the writer start at most once; the
        // 300 ms wait then lets an unlocked writer finish before the refresh stores.
        secrets_->after_lookup = [&](std::string_view account) {
            if (account != "auth_token" || !armed.exchange(false)) return;
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            writer = std::thread([&c, done] {
                c.write();
                done->set_value();
            });
            (void)finished.wait_for(300ms);  // a writer without the lock gets in here
        };
        refresh_if_due();
        // A joinable writer proves the hook fired during the refresh. The hook is cleared before
        // stored() so that look-up cannot start another writer.
        ASSERT_TRUE(writer.joinable());
        writer.join();
        secrets_->after_lookup = nullptr;
        EXPECT_EQ(stored(), c.after);
    }
}

// The loop sleeps 1800 s before its first check and 3600 s after each check. At 1799 s there is no
// request; one more second brings the refresh, and the next sleep is recorded as 3600 s.
TEST_F(TokenRefresh, LoopChecksAfter1800SecondsThenEvery3600AfterEachCheck) {
    store(sample_token("2026-01-01T12:00:00Z"));
    reply(kRefreshed);
    auto loop = rt::spawn([this]() { return app::token_refresh_loop(app_); });

    // Advancing only while the loop is asleep on the fake clock makes each advance reach that
    // sleep.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(1799s);
    EXPECT_TRUE(backend_.requests().empty());
    clock_->advance(1s);
    ASSERT_TRUE(backend_.wait_for_requests(1));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    EXPECT_EQ(clock_->sleep_calls(), (std::vector<std::chrono::steady_clock::duration>{1800s, 3600s}));

    // The refreshed token (a week left) is not due: the next check sends nothing.
    clock_->advance(3600s);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    EXPECT_EQ(clock_->sleep_calls(), (std::vector<std::chrono::steady_clock::duration>{1800s, 3600s, 3600s}));
    EXPECT_EQ(backend_.requests().size(), 1u);
    // The loop does not end by itself, so it is aborted and given up to ten seconds to stop.
    loop.abort();
    EXPECT_TRUE(loop.wait_for(10s));
}

// The manual command needs a stored token but not a due one. An unreadable expiry is still sent
// and logged as 0.0h, and a failure is logged as an error without raising token-expired. On
// success it returns the new expiry, and the request carried the old bearer.
TEST_F(TokenRefresh, ManualRefreshCommand) {
    EXPECT_EQ(call("refresh_token").error(), "No token stored");

    // Sent whatever the hours left, also with an unreadable expiry.
    store(sample_token("whenever"));
    reply(FakeReply{500, "no", "text/plain"});
    auto r = call("refresh_token");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Refresh failed: Token refresh failed: HTTP 500");
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"info: Manual token refresh (0.0h remaining)...",
                                        "error: Token refresh failed: Token refresh failed: HTTP 500"}));
    EXPECT_EQ(app_->event_count("token-expired"), 0u);

    app_->clear_events();
    reply(kRefreshed);
    r = call("refresh_token");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::string("Token refreshed. New expiry: ") + kNewExpiry);
    EXPECT_EQ(stored()->token, "bearer-2");
    EXPECT_EQ(backend_.requests().back().header("authorization"), "Bearer bearer-1");
}

}  // namespace
}  // namespace norvane::test
