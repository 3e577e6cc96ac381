/*
 * Tests the RFC 3339 parser and the duration text. It checks the expiry and refresh decisions
 * against a fixed instant, and the auth token's JSON writer and reader. It also checks storing,
 * loading and clearing the token through the secret store fixture's fake backend. The store tests
 * set lookup and store errors on that backend. They check that a store which cannot answer is told
 * apart from one with nothing stored, and that malformed stored text fails without the token
 * appearing in errors or logs.
 */
#include "core/auth_token.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log_capture.hpp"
#include "core/rfc3339.hpp"
#include "core/secret_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace norvane;
using namespace std::chrono;
using core::SecretErrorKind;
namespace fs = std::filesystem;

// A recognisable token; errors and logs are searched for it, or for its SECRET part, to show it is
// never printed.
constexpr const char* kSecretToken = "tok-SECRET-0123456789";

// Every field is fixed except the expiry; the last member, the teams app address, starts empty.
core::AuthToken sample(std::string expires_at = "2030-01-01T00:00:00Z") {
    return {kSecretToken, "wss://cable.example/cable", 42, "Ada", "ada@example.com", std::move(expires_at), {}};
}

// Dereferences the parse result without a check, so it is only given valid text.
sys_time<nanoseconds> at(const char* text) { return *core::parse_rfc3339(text); }

TEST(Rfc3339Test, ReadsEveryAllowedFormAndRejectsTheRest) {
    const sys_days jan1_2030 = 2030y / 1 / 1;
    struct Case {
        const char* text;
        std::optional<sys_time<nanoseconds>> want;
    };
    // The offset is subtracted, so 01:30 at +01:30, and 22:00 on the day before at −02:00, are
    // both midnight UTC. Digits beyond nine in the fraction are cut off, not rounded. Lowercase t
    // and z and a space separator are accepted.
    const Case cases[] = {
        {"2030-01-01T00:00:00Z", jan1_2030},
        {"2030-01-01t00:00:00z", jan1_2030},
        {"2030-01-01 00:00:00Z", jan1_2030},
        {"2030-01-01T01:30:00+01:30", jan1_2030},
        {"2029-12-31T22:00:00-02:00", jan1_2030},
        {"2030-01-01T00:00:00.5Z", jan1_2030 + 500ms},
        {"2030-01-01T00:00:00.123456789Z", jan1_2030 + 123456789ns},
        {"2030-01-01T00:00:00.1234567891Z", jan1_2030 + 123456789ns},
        {"2024-02-29T12:00:00Z", sys_days{2024y / 2 / 29} + 12h},
        {"2030-01-01T00:00:00", std::nullopt},  // no offset
        {"2030-01-01T00:00Z", std::nullopt},    // no seconds
        {"2030-01-01X00:00:00Z", std::nullopt},
        {"2030-1-01T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2030-04-31T00:00:00Z", std::nullopt},
        {"2030-13-01T00:00:00Z", std::nullopt},
        {"2030-01-01T24:00:00Z", std::nullopt},
        {"2030-01-01T00:60:00Z", std::nullopt},
        {"2030-01-01T00:00:00.Z", std::nullopt},
        {"2030-01-01T00:00:00+0100", std::nullopt},
        {"2030-01-01T00:00:00+24:00", std::nullopt},
        {"2030-01-01T00:00:00Z ", std::nullopt},
        {" 2030-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
        // Far-off instants are held at a bound (nanoseconds cannot reach them).
        {"9999-12-31T23:59:59.5Z", sys_days{2250y / 1 / 1}},
        {"0001-01-01T00:00:00Z", sys_days{1830y / 1 / 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::parse_rfc3339(c.text), c.want);
    }
}

// Negative durations use their magnitude, and the value is truncated to whole units: 59.9 s gives
// 59 seconds, −500 ms gives 0 seconds, and 200 h (8.33 days) gives 8 days.
TEST(DurationTextTest, WholeSecondsInTheLargestUnit) {
    const std::pair<nanoseconds, const char*> cases[] = {
        {59900ms, "59 seconds"}, {60s, "1 minutes"},  {3599s, "59 minutes"}, {3600s, "1 hours"},
        {86400s, "1 days"},      {-90s, "1 minutes"}, {-500ms, "0 seconds"}, {200h, "8 days"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(core::format_duration_text(d), want);
}

TEST(TokenExpiryTest, ExpiryAndRefreshAgainstAFixedClock) {
    test::LogCapture logs;
    const auto now = time_point_cast<system_clock::duration>(at("2030-06-15T12:00:00Z"));
    struct Case {
        const char* expires_at;
        bool expired;
        bool refresh;
        const char* event;  // expected in the log, or nullptr
    };
    // A token expiring exactly at now is still valid, and text that will not parse counts as
    // expired. Refresh is wanted only in a window: 61 s and 23:59:59 left ask for it, but 59 s and
    // 24 h 30 s do not. The year 2262 and 9999 expiries are far enough away that no refresh is
    // asked for, and 0001 is expired.
    const Case cases[] = {
        {"2030-06-16T11:59:59Z", false, true, "Token expires in 24.0 hours"},      // 23:59:59 left
        {"2030-06-15T12:01:01Z", false, true, "Token expires in 0.0 hours"},       // 61 s left
        {"2030-06-15T12:00:59Z", false, false, nullptr},                           // 59 s left
        {"2030-06-15T12:00:00Z", false, false, "Token valid for 0 seconds more"},  // equal: valid
        {"2030-06-16T12:00:30Z", false, false, nullptr},                           // 24 h 30 s
        {"2030-06-15T18:00:00+02:00", false, true, "Token expires in 4.0 hours"},
        {"2030-06-15T11:59:59.999Z", true, false, "Token expired 0 seconds ago"},
        {"2030-06-14T12:00:00Z", true, false, "Token expired 1 days ago"},
        {"2030-06-16 00:00:00Z", false, true, nullptr},
        {"2030-06-16T00:00:00", true, false, "Failed to parse token expiration date: 2030-06-16T00:00:00"},
        {"soon", true, false, "Failed to parse token expiration date: soon"},
        {"9999-12-31T23:59:59Z", false, false, nullptr},  // "never expires"
        {"2262-04-12T00:00:00Z", false, false, nullptr},
        {"0001-01-01T00:00:00Z", true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_at);
        auto token = sample(c.expires_at);
        EXPECT_EQ(core::is_token_expired(token, now), c.expired);
        EXPECT_EQ(core::token_needs_refresh(token, now), c.refresh);
        if (c.event) {
            EXPECT_TRUE(logs.contains(c.event)) << logs.all();
        }
    }
}

// Fields are written in a fixed order with no spaces, and a missing teams address is written as
// null. Setting the address and reading the text back gives an equal token.
TEST(AuthTokenJsonTest, CompactFormWithNullTeamsAddress) {
    auto token = sample();
    EXPECT_EQ(core::serialize_auth_token(token),
              R"({"token":"tok-SECRET-0123456789","websocket_url":"wss://cable.example/cable","user_id":42,)"
              R"("user_name":"Ada","user_email":"ada@example.com","expires_at":"2030-01-01T00:00:00Z",)"
              R"("teams_app_url":null})");
    token.teams_app_url = "https://teams.example/app";
    auto back = core::read_auth_token_json(core::serialize_auth_token(token));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, token);
}

// The reader accepts an object, with extra keys ignored, or a six- or seven-element array. It
// rejects a string or fractional user_id, a duplicate key, a missing expires_at, a null token and
// text after the value.
TEST(AuthTokenJsonTest, ReaderCases) {
    const std::string base =
        R"("token":"t","websocket_url":"w","user_id":7,"user_name":"n","user_email":"e","expires_at":"x")";
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"teams_app_url":null})", true},
        {"{" + base + R"(,"extra":{"a":[1]}})", true},
        {R"(["t","w",7,"n","e","x"])", true},
        {R"(["t","w",7,"n","e","x","https://t"])", true},
        {R"({"token":"t","websocket_url":"w","user_id":"7","user_name":"n","user_email":"e","expires_at":"x"})", false},
        {R"({"token":"t","websocket_url":"w","user_id":7.5,"user_name":"n","user_email":"e","expires_at":"x"})", false},
        {"{" + base + R"(,"token":"again"})", false},
        {R"({"token":"t","websocket_url":"w","user_id":7,"user_name":"n","user_email":"e"})", false},
        {R"({"token":null,"websocket_url":"w","user_id":7,"user_name":"n","user_email":"e","expires_at":"x"})", false},
        {"{" + base + "} x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::read_auth_token_json(c.text).has_value(), c.ok);
    }
    // Unknown keys are dropped when read, so writing the token again leaves them out.
    auto back = core::read_auth_token_json("{" + base + R"(,"extra":1})");
    EXPECT_FALSE(back->teams_app_url);
    EXPECT_EQ(core::serialize_auth_token(*back).find("extra"), std::string::npos);
}

using AuthTokenStoreTest = test::SecretStoreFixture;

// Loading an empty store succeeds with no token inside: the outer result is true and the inner one
// is empty. Clearing an already empty store also succeeds.
TEST_F(AuthTokenStoreTest, StoreLoadClear) {
    test::LogCapture logs;
    auto empty = core::load_auth_token(store());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);

    ASSERT_TRUE(core::store_auth_token(sample(), store()));
    auto loaded = core::load_auth_token(store());
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, sample());

    ASSERT_TRUE(core::clear_auth_token(store()));
    EXPECT_FALSE(*core::load_auth_token(store()));
    ASSERT_TRUE(core::clear_auth_token(store()));  // nothing stored: still fine
    EXPECT_FALSE(logs.contains(kSecretToken)) << logs.all();
}

TEST_F(AuthTokenStoreTest, AStoreThatCannotAnswerIsNotNoToken) {
    // Only "nothing stored" is no token; a locked or unreachable keyring is an error that
    // keeps its kind (a retry can succeed) and tells the user what to do.
    struct Case {
        SecretErrorKind lookup_error;
        const char* advice;
    };
    for (const auto& c :
         {Case{SecretErrorKind::locked, "Unlock the login keyring"},
          Case{SecretErrorKind::unavailable, "try again in a moment"}, Case{SecretErrorKind::failed, ""}}) {
        SCOPED_TRACE(static_cast<int>(c.lookup_error));
        // Each lookup error kind is set in turn. read_stored_auth_token must keep that kind, and
        // load_auth_token's message must contain its advice; the failed kind has empty advice,
        // which any message matches.
        backend_->lookup_error = c.lookup_error;
        auto read = core::read_stored_auth_token(store());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.lookup_error);
        auto loaded = core::load_auth_token(store());
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(c.advice), std::string::npos) << loaded.error();
    }
    // No keyring service and no file is the one lookup failure that loads as nothing stored.
    backend_->lookup_error = SecretErrorKind::no_service;  // no keyring, no file: nothing stored
    auto none = core::load_auth_token(store());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Each broken text fails to load and reads as corrupt, and the error text never contains the
// token. The stored item is left exactly as it was, not removed.
TEST_F(AuthTokenStoreTest, StoredTextThatIsNotATokenFailsEveryLoadWithoutShowingIt) {
    test::LogCapture logs;
    const std::string broken[] = {
        std::string(R"({"token":")") + kSecretToken + R"(","user_id":"12")",         // cut short
        std::string(R"(["x","w",1,"n","e","x",")") + kSecretToken + R"(",)" + "1]",  // too many
        std::string(R"({"token":")") + kSecretToken +
            R"(","websocket_url":"w","user_id":1.5,"user_name":"n","user_email":"e","expires_at":"x"})",
        std::string(R"({"user_id":")") + kSecretToken + R"("})",
    };
    for (const auto& text : broken) {
        backend_->items["auth_token"] = text;
        auto loaded = core::load_auth_token(store());
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().find("SECRET"), std::string::npos) << loaded.error();
        EXPECT_EQ(core::read_stored_auth_token(store()).error().kind, SecretErrorKind::corrupt);
        EXPECT_EQ(backend_->items["auth_token"], text);
    }
    EXPECT_FALSE(logs.contains("SECRET")) << logs.all();
}

// The backend's store fails, and the path the store is given is a plain file rather than a folder,
// so the write cannot succeed and store_auth_token returns an error.
TEST_F(AuthTokenStoreTest, StoreFailureIsReturned) {
    backend_->store_error = SecretErrorKind::failed;
    std::ofstream(dir_ / "x") << "";
    fs::path not_folder = dir_ / "x";
    core::SecretStore broken({backend_, [not_folder]() -> Result<fs::path> { return not_folder; }, "m"});
    EXPECT_FALSE(core::store_auth_token(sample(), broken));
}

}  // namespace
