/*
 * Tests the call actions. teams_deep_link turns a stored Teams address and a call id into an
 * msteams link. accept_call stops the ringtone first, then opens only that link, prints the stored
 * address and logs with a shortened call id. reject_call needs a live connection's outgoing queue
 * in the process-wide slot and queues a message frame for NotificationsChannel. ShellFixture
 * supplies the secret store, the app handle recording opened addresses, the ringtone stop count
 * and the log.
 */
#include <gtest/gtest.h>

#include "app/call_actions.hpp"
#include "app/mainroad_fixture.hpp"
#include "connection/outgoing.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;

// The fixed percent-encoded prefix and suffix of the context parameter that surround the encoded
// call id.
constexpr const char* kCtx = "?context=%7B%22subEntityId%22%3A%22accept-call%3A";
constexpr const char* kEnd = "%22%7D";

TEST(TeamsLink, Table) {
    struct Case {
        std::string address, call_id, link;
    } cases[] = {
        {"https://teams.example/l/app/1", "abc", std::string("msteams://teams.example/l/app/1") + kCtx + "abc" + kEnd},
        // a quotation mark and a backslash are escaped in the JSON before encoding
        {"https://t.example/a", "a\"b\\c", std::string("msteams://t.example/a") + kCtx + "a%5C%22b%5C%5Cc" + kEnd},
        {"https://t.example/a", "line\nbreak", std::string("msteams://t.example/a") + kCtx + "line%5Cnbreak" + kEnd},
        // non-ASCII: its UTF-8 bytes, upper-case hex
        {"https://t.example/a", "caf\xC3\xA9", std::string("msteams://t.example/a") + kCtx + "caf%C3%A9" + kEnd},
        // unreserved characters pass; a space does not
        {"https://t.example/a", "A-z_0.9~ x", std::string("msteams://t.example/a") + kCtx + "A-z_0.9~%20x" + kEnd},
        // an address with a query gets a second "?", and every "https://" is replaced
        {"https://t.example/a?x=https://y.example", "1",
         std::string("msteams://t.example/a?x=msteams://y.example") + kCtx + "1" + kEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call_id);
        auto link = app::teams_deep_link(c.address, c.call_id);
        ASSERT_TRUE(link) << link.error();
        EXPECT_EQ(*link, c.link);
    }
    for (std::string bad : {"http://t.example/a", "HTTPS://t.example/a", "msteams://t.example/a", ""}) {
        auto link = app::teams_deep_link(bad, "abc");
        ASSERT_FALSE(link) << bad;
        EXPECT_EQ(link.error(), "Invalid Teams URL scheme: " + bad);
    }
}

class CallActions : public ShellFixture {
protected:
    void TearDown() override {
        // The outgoing slot outlives the test, so teardown clears it, but only if it still holds
        // this test's queue.
        if (queue_) connection::OUTGOING_SENDER.clear_if_holds(queue_.get());
        ShellFixture::TearDown();
    }
    // A live connection's outgoing queue in the process-wide slot.
    void go_live() {
        queue_ = std::make_shared<connection::OutgoingQueue>();
        connection::OUTGOING_SENDER.store(queue_);
    }
    std::shared_ptr<connection::OutgoingQueue> queue_;
};

TEST_F(CallActions, AcceptOpensTheTeamsLinkAfterStoppingTheRingtone) {
    struct Case {
        const char* name;
        // The outer optional says whether a sign-in is stored; the inner one says whether it has a
        // Teams address.
        std::optional<std::optional<std::string>> teams;  // outer nullopt: nothing stored
        std::string error;                                // empty: success
    } cases[] = {
        {"no sign-in", std::nullopt, "No token stored"},
        {"no Teams address", std::optional<std::string>(), "No Teams app URL configured"},
        {"plain http", std::optional<std::string>("http://teams.example/app"),
         "Invalid Teams URL scheme: http://teams.example/app"},
        {"opened", std::optional<std::string>("https://teams.example/app"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        secrets_->items.clear();
        // The secret store is emptied each row, so a row without a token really has none.
        if (c.teams) store(sample_token("2030-01-01T00:00:00Z", *c.teams));
        const int stops_before = stops_;
        auto r = call("accept_call", {{"callId", "call-1"}, {"actionUrl", "https://crm.example/contact"}});
        // The ringtone stop is counted on every row, including the failing ones.
        EXPECT_EQ(stops_, stops_before + 1);  // stopped before anything could fail
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, nullptr);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // Only the Teams link was opened, never the action URL.
    EXPECT_EQ(app_->opened_urls(),
              std::vector<std::string>{std::string("msteams://teams.example/app") + kCtx + "call-1" + kEnd});
}

TEST_F(CallActions, AcceptShowsTheStoredAddressInItsDebugForm) {
    struct Case {
        std::optional<std::string> teams;
        std::string shown;
    } cases[] = {
        {std::nullopt, "None"},
        {std::string("https://t.example/a\"b\\c"), R"(Some("https://t.example/a\"b\\c"))"},
        {std::string("http://t.example/a\tb\x1b\x08"), R"(Some("http://t.example/a\tb\u{1b}\u{8}"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        store(sample_token("2030-01-01T00:00:00Z", c.teams));
        testing::internal::CaptureStdout();
        (void)call("accept_call", {{"callId", "call-1"}});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("  - Auth token teams_app_url: " + c.shown + "\n"), std::string::npos) << out;
    }
}

TEST_F(CallActions, AcceptLogsALongCallIdentifierShortened) {
    store(sample_token("2030-01-01T00:00:00Z", "https://teams.example/app"));
    // A 33-character id is logged as its first ten and last ten characters joined by "..."; the
    // short id is logged whole.
    ASSERT_TRUE(call("accept_call", {{"callId", "0123456789-middle-part-9876543210"}}));
    ASSERT_TRUE(call("accept_call", {{"callId", "short-id"}}));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"info: [0123456789...9876543210] Call accepted",
                                                        "info: [short-id] Call accepted"}));
}

TEST_F(CallActions, RejectQueuesTheFrameOnTheLiveConnection) {
    // Without a live connection, reject fails, but the ringtone has still been stopped.
    auto r = call("reject_call", {{"callId", "call-7"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to reject call: WebSocket not connected");
    EXPECT_EQ(stops_, 1);

    go_live();
    r = call("reject_call", {{"callId", "call-7"}});
    ASSERT_TRUE(r) << r.error();
    // The frame's identifier and data fields are JSON strings that each hold another JSON object,
    // so each is parsed separately.
    auto frame = queue_->try_receive();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, connection::OutgoingKind::RejectCall);
    const auto sent = json::parse(frame->text);
    EXPECT_EQ(sent.at("command"), "message");
    EXPECT_EQ(json::parse(sent.at("identifier").get<std::string>()), json({{"channel", "NotificationsChannel"}}));
    const auto data = json::parse(sent.at("data").get<std::string>());
    EXPECT_EQ(data.at("action"), "reject_call");
    EXPECT_EQ(data.at("call_id"), "call-7");
    // call_id and server_call_id both carry the id the page passed.
    EXPECT_EQ(data.at("server_call_id"), "call-7");
    EXPECT_EQ(stops_, 2);
    // The failed first call also logged, so the rejection message appears twice.
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"info: [call-7] Call rejected", "info: [call-7] Call rejected"}));
}

}  // namespace
}  // namespace norvane::test
