/*
 * Keeps the sign-in record as JSON in a secret store and judges its expiry. Writing serializes it;
 * reading parses it strictly and strips quoted text from parse errors, so a token never reaches a
 * message or log. read_stored_auth_token separates nothing stored from a store that cannot answer
 * and from corrupt text, and load_auth_token and stored_sign_in turn those cases into display
 * texts. The overloads without a store use default_secret_store.
 */
#include "core/auth_token.hpp"

#include <regex>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/rfc3339.hpp"

namespace norvane::core {
namespace {
constexpr std::string_view kTarget = "norvane::auth";

// The reader's descriptions may quote the text it read; a token must never be shown or
// logged, so quoted excerpts are taken out and the fault's kind and place are kept.
std::string without_excerpts(std::string text) {
    // Everything from "; last read: " on is dropped, keeping a later "; expected" tail: "bad value
    // at 1:9; last read: xyz; expected number" becomes "bad value at 1:9; expected number".
    if (auto read = text.find("; last read: "); read != std::string::npos) {
        auto expected = text.rfind("; expected ");
        std::string tail = expected != std::string::npos && expected > read ? text.substr(expected) : "";
        text = text.substr(0, read) + tail;
    }
    // Built once; a quoted literal after the word string, escapes and a trailing "..." included,
    // shrinks to the bare word: got string "a\"b"... becomes got string.
    static const std::regex quoted_string(R"(string "(?:[^"\\]|\\.)*"(?:\.\.\.)?)");
    return std::regex_replace(text, quoted_string, "string");
}
}  // namespace

std::string serialize_auth_token(const AuthToken& token) { return json::write(token); }

Result<AuthToken> read_auth_token_json(std::string_view text) {
    auto token = json::read_text<AuthToken>(text);
    if (!token) return fail(without_excerpts(token.error()));
    return token;
}

Result<void> store_auth_token(const AuthToken& token, const SecretStore& store) {
    log::info(kTarget, "💾 Storing authentication token for user: {} ({})", token.user_name, token.user_email);
    log::debug(kTarget, "Token details - user_id: {}, expires_at: {}, has_teams_url: {}", token.user_id,
               token.expires_at, token.teams_app_url.has_value());
    std::string text = serialize_auth_token(token);
    log::debug(kTarget, "Token JSON length: {} bytes", text.size());
    // A failed save returns the store's error as is and skips the success log.
    if (auto saved = store.set(kAuthTokenKey, text); !saved) return saved;
    log::info(kTarget, "✅ Token stored successfully");
    return {};
}

SecretResult<std::optional<AuthToken>> read_stored_auth_token(const SecretStore& store) {
    log::debug(kTarget, "🔍 Retrieving stored authentication token...");
    auto text = store.get(kAuthTokenKey);
    if (!text) {
        // Only not_found means nothing stored; a locked or unavailable store is passed up, so it
        // is never mistaken for being signed out.
        if (text.error().kind != SecretErrorKind::not_found) {
            log::warn(kTarget, "⚠️  The stored token cannot be read now: {}", text.error().text);
            return std::unexpected(text.error());
        }
        log::info(kTarget, "ℹ️  No token found in storage: {}", text.error().text);
        return std::optional<AuthToken>{};
    }
    log::debug(kTarget, "Retrieved token JSON, length: {} bytes", text->size());
    auto token = read_auth_token_json(*text);
    // Text that does not read as an AuthToken is corrupt, carrying the cleaned reader error.
    if (!token) return std::unexpected(SecretError{SecretErrorKind::corrupt, token.error()});
    log::info(kTarget, "✅ Token retrieved for user: {} ({}), expires: {}", token->user_name, token->user_email,
              token->expires_at);
    return std::optional<AuthToken>(std::move(*token));
}

Result<std::optional<AuthToken>> load_auth_token(const SecretStore& store) {
    auto loaded = read_stored_auth_token(store);
    if (loaded) return std::move(*loaded);
    std::string text = loaded.error().text;
    // Advice, when there is any, follows as "<error>. <advice>".
    if (auto advice = secret_error_advice(loaded.error().kind); !advice.empty()) text += fmt::format(". {}", advice);
    return fail(std::move(text));
}

Result<void> clear_auth_token(const SecretStore& store) {
    log::info(kTarget, "🔓 Clearing authentication token...");
    if (auto removed = store.remove(kAuthTokenKey); !removed) return removed;
    log::info(kTarget, "✅ Token cleared from storage");
    return {};
}

Result<void> store_auth_token(const AuthToken& token) { return store_auth_token(token, default_secret_store()); }
SecretResult<std::optional<AuthToken>> read_stored_auth_token() {
    return read_stored_auth_token(default_secret_store());
}
Result<std::optional<AuthToken>> load_auth_token() { return load_auth_token(default_secret_store()); }

std::unique_lock<std::mutex> lock_sign_in() {
    // One mutex for the whole process, made on first call; the returned lock holds it until the
    // lock is destroyed.
    static std::mutex sign_in;
    return std::unique_lock(sign_in);
}

Result<AuthToken> stored_sign_in() {
    auto loaded = load_auth_token();
    if (!loaded) return fail("Failed to get token: " + loaded.error());
    if (!*loaded) return fail("No token stored");
    return std::move(**loaded);
}
Result<void> clear_auth_token() { return clear_auth_token(default_secret_store()); }

std::string format_duration_text(std::chrono::nanoseconds d) {
    // Example: -90.7 s truncates to -90, flips to 90 and prints "1 minutes"; exactly 86 400 s
    // prints "1 days".
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();  // truncates toward zero
    if (s < 0) s = -s;
    if (s >= 86'400) return fmt::format("{} days", s / 86'400);
    if (s >= 3'600) return fmt::format("{} hours", s / 3'600);
    if (s >= 60) return fmt::format("{} minutes", s / 60);
    return fmt::format("{} seconds", s);
}

bool is_token_expired(const AuthToken& token, Clock::time_point now) {
    auto expiry = parse_rfc3339(token.expires_at);
    // An unparsable expiry counts as expired.
    if (!expiry) {
        log::error(kTarget, "❌ Failed to parse token expiration date: {}", token.expires_at);
        return true;
    }
    UtcNanos at = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
    if (*expiry >= at) {
        log::debug(kTarget, "✅ Token valid for {} more (expires at: {})", format_duration_text(*expiry - at),
                   token.expires_at);
        return false;
    }
    log::warn(kTarget, "⚠️  Token expired {} ago (expired at: {})", format_duration_text(at - *expiry),
              token.expires_at);
    return true;
}

bool token_needs_refresh(const AuthToken& token, Clock::time_point now) {
    auto expiry = parse_rfc3339(token.expires_at);
    // Unlike is_token_expired, an unparsable expiry is never due for refresh.
    if (!expiry) return false;
    auto remaining = *expiry - std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
    // Seconds, then minutes, are truncated before the hour test: 59 s left gives 0.0 h and false,
    // 90 s about 0.02 h and true, exactly 24 h gives 24.0 and false, and an expired token a
    // negative value and false.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    auto minutes = seconds / 60;
    double hours = static_cast<double>(minutes) / 60.0;
    if (hours > 0.0 && hours < 24.0) {
        log::info(kTarget, "🔄 Token expires in {:.1f} hours — should refresh", hours);
        return true;
    }
    return false;
}

}  // namespace norvane::core
