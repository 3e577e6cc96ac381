/*
 * Calls the account commands through CommandHarness against a fake HTTP backend, whose address
 * SetUp saves as the backend setting. check_device_status is exercised with no token, an
 * unreadable token and a stored token across backend statuses. The tests also cover the
 * connect-error wording for an unreachable backend, and get_stored_token, get_device_info and
 * get_backend_url, including the fallback when the settings file cannot be read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_harness.hpp"
#include "core/auth_token.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "support/fake_http_server.hpp"

namespace norvane::app {
namespace {

using nlohmann::json;

// A status reply for an inactive device; the success row checks that active false and the user
// fields come through.
constexpr const char* kStatusBody = R"({"device_id":"d-1","device_name":"desk","platform":"linux","app_version":"1.5.0",
  "active":false,"last_seen_at":"2026-01-01T00:00:00Z","activated_at":"2025-12-01T00:00:00Z",
  "token_expires_at":"2026-02-01T00:00:00Z","user":{"id":7,"name":"Ann","email":"ann@example.org"},
  "websocket":{"url":"wss://cable.example.org/cable","channel":"NotificationsChannel"}})";

core::AuthToken sample_token() {
    return core::AuthToken{"tok-secret",      "wss://cable.example.org/cable", 7,           "Ann",
                           "ann@example.org", "2030-01-01T00:00:00Z",          std::nullopt};
}

struct AccountCommands : ::testing::Test {
    testing::CommandHarness h;
    test::FakeHttpServer server;
    // The harness has already pointed the user folders at a temporary folder, so the setting is
    // written there and not into the real profile.
    void SetUp() override { ASSERT_TRUE(core::set_backend_url(server.base_url())); }
};

TEST_F(AccountCommands, DeviceStatusWithoutTokenSendsNothing) {
    auto r = h.call("check_device_status");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No token stored");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommands, DeviceStatusUnreadableTokenIsReported) {
    // Raw text that is not JSON is stored under the token key, so reading it fails as unreadable
    // rather than as missing.
    ASSERT_TRUE(core::secret_store_set(core::kAuthTokenKey, "{not a token"));
    auto r = h.call("check_device_status");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to get token: ")) << r.error();
}

TEST_F(AccountCommands, DeviceStatusAnswersByBackendStatus) {
    ASSERT_TRUE(core::store_auth_token(sample_token()));
    struct Case {
        // Wording by status: 401 appends the body, 403 and 404 have fixed sentences, and other
        // statuses use the JSON "error" field. Without that field they say "HTTP <status>", e.g.
        // 502 with only "message" gives "HTTP 502".
        unsigned status;
        std::string body;
        std::string error;  // empty: success
    } cases[] = {
        {200, kStatusBody, ""},
        {401, "expired token",
         "Failed to check device status: Token expired or invalid - Backend response: expired token"},
        {401, "", "Failed to check device status: Token expired or invalid - Backend response: "},
        {403, "nope", "Failed to check device status: Not authorized - invalid client type"},
        {404, "{}", "Failed to check device status: Device not found - may have been disconnected remotely"},
        {500, R"({"error":"database down"})",
         "Failed to check device status: Failed to get device status: database down"},
        {500, "<html>oops</html>", "Failed to check device status: Failed to get device status: HTTP 500"},
        {502, R"({"message":"x"})", "Failed to check device status: Failed to get device status: HTTP 502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        server.route("GET", "/api/v1/desktop/me", test::FakeReply{c.status, c.body});
        auto r = h.call("check_device_status");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ((*r)["active"], false);  // an inactive device is still an answer
            EXPECT_EQ((*r)["user"]["email"], "ann@example.org");
            // A reply without teams_app_url yields null, not a missing key.
            EXPECT_TRUE((*r)["teams_app_url"].is_null());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    auto sent = server.requests();
    ASSERT_FALSE(sent.empty());
    // The request sends the stored token as a Bearer header.
    EXPECT_EQ(sent.back().header("authorization"), "Bearer tok-secret");
}

TEST_F(AccountCommands, DeviceStatusUnreadableSuccessBody) {
    ASSERT_TRUE(core::store_auth_token(sample_token()));
    server.route("GET", "/api/v1/desktop/me", test::FakeReply{200, R"({"device_id":"d-1"})"});
    auto r = h.call("check_device_status");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to check device status: ")) << r.error();
    // A success body missing fields fails as a decode error and must not be worded as a connect
    // error, which the front end reads as an unreachable backend.
    EXPECT_EQ(r.error().find("connect error"), std::string::npos) << r.error();
}

// The front end tells an unreachable backend by these words.
TEST_F(AccountCommands, UnreachableBackendSaysConnectError) {
    ASSERT_TRUE(core::store_auth_token(sample_token()));
    // Nothing listens on port 1, so the connection itself fails.
    ASSERT_TRUE(core::set_backend_url("http://127.0.0.1:1"));  // nothing listens there
    auto r = h.call("check_device_status");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to check device status: connect error: ")) << r.error();
}

TEST_F(AccountCommands, StoredTokenDeviceInfoAndBackendUrl) {
    auto none = h.call("get_stored_token");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());

    auto token = sample_token();
    token.teams_app_url = "https://teams.example.org/l/app/x";
    ASSERT_TRUE(core::store_auth_token(token));
    auto stored = h.call("get_stored_token");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ((*stored)["token"], "tok-secret");
    EXPECT_EQ((*stored)["user_id"], 7);
    EXPECT_EQ((*stored)["teams_app_url"], "https://teams.example.org/l/app/x");

    auto info = h.call("get_device_info");
    ASSERT_TRUE(info) << info.error();
    auto again = h.call("get_device_info");
    ASSERT_TRUE(again) << again.error();
    // The device id is made on the first call and returned unchanged afterwards.
    EXPECT_EQ((*info)["device_id"], (*again)["device_id"]);  // made once, then kept
    EXPECT_EQ((*info)["app_version"], NORVANE_VERSION);
    // The device info has exactly five fields.
    EXPECT_EQ(info->size(), 5u);

    auto url = h.call("get_backend_url");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, server.base_url());

    // An unreadable settings file gives the default address, not an error.
    std::ofstream(h.folders.config() / "norvane" / "settings.json") << "{broken";
    auto fallback = h.call("get_backend_url");
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(*fallback, std::string(core::kDefaultBackendUrl));
}

}  // namespace
}  // namespace norvane::app
