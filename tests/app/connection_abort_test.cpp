// The shell's connection tasks around the real connection manager, against the fake backend:
// replacing a live connection closes it without a disconnect report.
#include <gtest/gtest.h>

#include "app/mainroad_fixture.hpp"
#include "core/settings.hpp"
#include "support/backend_replies.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_http_server.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ConnectionAbort : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        app::set_connection_runner({});  // the real manager
        api_.route("GET", "/api/v1/desktop/me",
                   FakeReply{200, norvane::test::device_status_body(
                                      json{{"id", 7}, {"name", "Alice"}, {"email", "a@example.com"}}, cable_.url())});
        api_.route("POST", "/api/v1/desktop/activate",
                   FakeReply{200, json{{"token", "bearer-2"},
                                       {"websocket_url", cable_.url()},
                                       {"user", {{"id", 7}, {"name", "Alice"}, {"email", "a@example.com"}}},
                                       {"expires_at", "2099-01-01T00:00:00Z"}}
                                      .dump()});
        ASSERT_TRUE(core::set_backend_url(api_.base_url()));
        auto token = sample_token("2099-01-01T00:00:00Z");
        token.websocket_url = cable_.url();
        store(token);
    }
    void TearDown() override {
        if (auto task = running_task()) {
            task->abort();
            task->wait_for(10s);
        }
        ShellFixture::TearDown();
    }
    // Waits for the n-th connection to be confirmed and reported.
    void expect_connected(int n) {
        ASSERT_TRUE(cable_.wait_until([&] { return cable_.connection_count() >= n; }));
        ASSERT_TRUE(app_->wait_for_event("websocket-connected", 20s, n)) << n;
        ASSERT_TRUE(cable_.wait_until([&] { return cable_.open_connections() == 1; })) << "old connection still open";
    }

    FakeCableServer cable_;
    FakeHttpServer api_;
};

TEST_F(ConnectionAbort, ReconnectAndActivationReplaceTheLiveConnectionSilently) {
    ASSERT_TRUE(call("reconnect_websocket"));
    expect_connected(1);

    ASSERT_TRUE(call("reconnect_websocket"));
    expect_connected(2);

    auto r = call("activate_device", {{"code", "ABCD1234"}, {"backend_url", api_.base_url()}});
    ASSERT_TRUE(r) << r.error();
    expect_connected(3);

    // The replaced connections ended without a word to the listeners or the front end.
    EXPECT_EQ(app_->event_count("websocket-disconnected"), 0u);
    EXPECT_TRUE(reconnecting());
}

}  // namespace
}  // namespace norvane::test
