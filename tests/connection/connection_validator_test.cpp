/*
 * Table-driven tests for the two sign-in validators. TokenValidator is built from its own token
 * copy plus a callback that reads the stored sign-in, and each row pairs one outcome of that read
 * with the ValidationResult it must give, under a clock fixed by ScopedFakeClock. DeviceValidator
 * is run against a local HTTP server whose handler is swapped per row, after the backend URL has
 * been set inside a temporary config directory. Each validate() task is driven to its result with
 * rt::block_on.
 */
#include "connection/connection_validator.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace conn = norvane::connection;
namespace rt = norvane::rt;
using conn::ValidationResult;
using norvane::test::FakeReply;

namespace {

// Builds a token record that differs between rows only in its expiry string; the token and
// websocket URL stay fixed.
norvane::core::AuthToken token_expiring(std::string expires_at) {
    norvane::core::AuthToken t;
    t.token = "tok-1";
    t.websocket_url = "wss://cable.example/cable";
    t.expires_at = std::move(expires_at);
    return t;
}

TEST(TokenValidator, JudgesTheStoredSignInAndItsOwnCopy) {
    // The fixed time makes the one-second rows exact: 2025-12-31T23:59:59Z is one second before
    // it, 2026-01-01T00:00:01Z one second after.
    norvane::test::ScopedFakeClock clock;  // 2026-01-01T00:00:00Z
    using Stored = norvane::core::SecretResult<std::optional<norvane::core::AuthToken>>;
    using norvane::core::SecretError;
    using norvane::core::SecretErrorKind;
    // One case: the validator's own expiry, what the stored-read callback returns, and the outcome
    // expected.
    struct Row {
        const char* name;
        std::string own_expiry;
        Stored stored;
        ValidationResult expected;
    };
    // The last two rows show that the expiry judged is the validator's own copy: a stored token
    // that expired a year ago still gives valid, while an own copy one second past the clock gives
    // expired even though the stored one runs to June. Store errors split by kind: corrupt is
    // terminal, while locked, unavailable and failed are retryable.
    const Row rows[] = {
        {"store unreadable", "2026-06-01T00:00:00Z",
         std::unexpected(SecretError{SecretErrorKind::corrupt, "AuthToken: missing key \"token\""}),
         ValidationResult::terminal("Failed to check token status: AuthToken: missing key \"token\"")},
        // A keyring that cannot answer now is no logout: the manager retries.
        {"keyring locked", "2026-06-01T00:00:00Z",
         std::unexpected(SecretError{SecretErrorKind::locked, "Key not found in storage (keyring locked: x)"}),
         ValidationResult::retryable("Keyring locked: unlock it to connect")},
        {"keyring not answering", "2026-06-01T00:00:00Z",
         std::unexpected(SecretError{SecretErrorKind::unavailable, "timed out"}),
         ValidationResult::retryable("Keyring unavailable: timed out")},
        {"file unreadable", "2026-06-01T00:00:00Z",
         std::unexpected(SecretError{SecretErrorKind::failed, "Failed to read x: I/O error"}),
         ValidationResult::retryable("Failed to check token status: Failed to read x: I/O error")},
        {"logged out", "2026-06-01T00:00:00Z", std::optional<norvane::core::AuthToken>{},
         ValidationResult::terminal("Token has been cleared (logged out)")},
        {"own copy expired though a refreshed one is stored", "2025-12-31T23:59:59Z",
         std::optional{token_expiring("2026-06-01T00:00:00Z")}, ValidationResult::expired("Token has expired")},
        {"stored one expired, own copy valid", "2026-01-01T00:00:01Z",
         std::optional{token_expiring("2025-01-01T00:00:00Z")}, ValidationResult::valid()},
    };
    for (const auto& row : rows) {
        // The callback captures row by reference and returns its Stored value by copy on each
        // call; a fresh validator per row keeps rows independent.
        conn::TokenValidator validator(token_expiring(row.own_expiry), [&] { return row.stored; });
        // The row name labels any mismatch in the test output.
        EXPECT_EQ(rt::block_on(validator.validate()), row.expected) << row.name;
    }
}

TEST(DeviceValidator, ClassifiesTheDeviceStatusReply) {
    norvane::test::TempDir tmp;
    // Scopes XDG_CONFIG_HOME to the temporary directory, so the backend URL set below lands in
    // that directory's configuration.
    norvane::test::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
    norvane::test::FakeHttpServer server;
    // The validator takes only a token, so the backend address must be set here before validate()
    // runs.
    ASSERT_TRUE(norvane::core::set_backend_url(server.base_url()));

    // ACTIVE marks where the active flag goes; the text is not valid JSON until with_active fills
    // it in.
    const std::string status_json = R"({"device_id":"d","device_name":"n","platform":"linux","app_version":"1.5.0",
      "active":ACTIVE,"last_seen_at":"","activated_at":"","token_expires_at":"2026-02-01T00:00:00Z",
      "user":{"id":1,"name":"A","email":"a@example.org"},"websocket":{"url":"wss://x","channel":"c"}})";
    auto with_active = [&](const char* v) {
        std::string s = status_json;
        // Replaces the six characters of the first ACTIVE, e.g. "true" gives "active":true.
        s.replace(s.find("ACTIVE"), 6, v);
        return s;
    };
    struct Row {
        FakeReply reply;
        ValidationResult expected;
    };
    // A 401 is expired whatever its body says, 403 is terminal, and 404 and an inactive device are
    // retryable. On a 500 the JSON error field is read: "Not authorized here" gives terminal,
    // "forbidden: token expired" gives expired. A non-JSON 502 is retryable.
    const Row rows[] = {
        {{200, with_active("true")}, ValidationResult::valid()},
        {{200, with_active("false")}, ValidationResult::retryable("Device is inactive on backend")},
        {{403, "whatever"}, ValidationResult::terminal("Not authorized - invalid client type")},
        // The backend no longer accepts the sign-in: retrying cannot help.
        {{401, "session gone"},
         ValidationResult::expired("Token expired or invalid - Backend response: session gone")},
        {{401, "forbidden by policy"},
         ValidationResult::expired("Token expired or invalid - Backend response: forbidden by policy")},
        {{404, ""}, ValidationResult::retryable("Device not found - may have been disconnected remotely")},
        // The backend may refuse the sign-in in its own words on any status.
        {{500, R"({"error":"Not authorized here"})"},
         ValidationResult::terminal("Failed to get device status: Not authorized here")},
        {{500, R"({"error":"forbidden: token expired"})"},
         ValidationResult::expired("Failed to get device status: forbidden: token expired")},
        {{502, "<html/>", "text/html"}, ValidationResult::retryable("Failed to get device status: HTTP 502")},
    };
    // One validator serves every row; only the server's handler changes between them.
    conn::DeviceValidator validator("tok-1");
    for (const auto& row : rows) {
        // The handler captures row by reference and is replaced before each validate() call, so
        // each request is answered from its own row.
        server.set_handler([&](const auto&) { return row.reply; });
        ::testing::internal::CaptureStdout();
        // The validator prints progress lines; stdout is captured and discarded so only the
        // results are checked.
        auto result = rt::block_on(validator.validate());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, row.expected) << row.reply.status << " " << row.reply.body;
    }
    // The last request must carry the validator's token as a bearer header.
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tok-1");
}

// Whatever the address says: words that are not the backend's decide nothing.
TEST(DeviceValidator, NoBackendIsRetryable) {
    norvane::test::TempDir tmp;
    norvane::test::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
    // The server lives only inside the block, leaving an address where nothing listens any more.
    std::string gone;
    {
        norvane::test::FakeHttpServer server;
        gone = server.base_url();
    }
    // The extra path only changes the request URL; with no server there, the failure comes from
    // the transport.
    ASSERT_TRUE(norvane::core::set_backend_url(gone + "/forbidden"));
    conn::DeviceValidator validator("tok-1");
    ::testing::internal::CaptureStdout();
    auto result = rt::block_on(validator.validate());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.kind, ValidationResult::Kind::Retryable);
    // The reason begins with the request address, so the text is built from the URL the validator
    // used.
    EXPECT_THAT(result.reason, ::testing::StartsWith("Request to " + gone));
}

}  // namespace
