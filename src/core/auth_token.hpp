#pragma once
// The stored sign-in: the bearer token, the WebSocket address, the user and the expiry, kept
// as compact JSON under "auth_token" in the secret store. Every load reads the store again.
//
// store/load/clear block on the secret store: never call them on the GTK main thread.
// Nothing here ever logs the token or its JSON text.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/secret_store.hpp"

namespace norvane::core {

struct AuthToken {
    std::string token;
    std::string websocket_url;
    std::int64_t user_id = 0;
    std::string user_name;
    std::string user_email;
    std::string expires_at;  // RFC 3339; interpreted only by the expiry rules below
    std::optional<std::string> teams_app_url;

    bool operator==(const AuthToken&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = AuthToken;
        return json::record("AuthToken", field("token", &R::token), field("websocket_url", &R::websocket_url),
                            field("user_id", &R::user_id), field("user_name", &R::user_name),
                            field("user_email", &R::user_email), field("expires_at", &R::expires_at),
                            field("teams_app_url", &R::teams_app_url));
    }
};

// Compact JSON, keys in declaration order, `teams_app_url` null when absent.
std::string serialize_auth_token(const AuthToken& token);
// Strict reader (core/json/record.hpp rules); the error names the fault, never the token.
Result<AuthToken> read_auth_token_json(std::string_view text);
inline AuthToken clone_auth_token(const AuthToken& token) { return token; }

Result<void> store_auth_token(const AuthToken& token, const SecretStore& store);
Result<void> store_auth_token(const AuthToken& token);
// The stored sign-in; nothing only when none is stored. A store that cannot answer now is its
// error kind (unavailable, locked: never "nothing stored"); a stored text that is not an
// AuthToken is `corrupt`.
SecretResult<std::optional<AuthToken>> read_stored_auth_token(const SecretStore& store);
SecretResult<std::optional<AuthToken>> read_stored_auth_token();
// The same with the error as a display text (for a locked keyring: what to do about it).
Result<std::optional<AuthToken>> load_auth_token(const SecretStore& store);
Result<std::optional<AuthToken>> load_auth_token();
// The stored sign-in, or why there is none: "Failed to get token: <error>" or "No token stored".
Result<AuthToken> stored_sign_in();
Result<void> clear_auth_token(const SecretStore& store);
Result<void> clear_auth_token();

// Every change of the stored sign-in in this process (activation, refresh, Teams address,
// logout) holds this lock from its read to its write, so none overwrites another's change.
// Never hold it across an await.
[[nodiscard]] std::unique_lock<std::mutex> lock_sign_in();

using Clock = std::chrono::system_clock;

// True when `expires_at` does not parse or lies before `now` (an expiry equal to now is valid).
bool is_token_expired(const AuthToken& token, Clock::time_point now = Clock::now());
// True when 0 < (whole minutes left) / 60.0 < 24; false when `expires_at` does not parse.
bool token_needs_refresh(const AuthToken& token, Clock::time_point now = Clock::now());
// "N days" / "N hours" / "N minutes" / "N seconds" of |d| in whole seconds (always plural).
std::string format_duration_text(std::chrono::nanoseconds d);

}  // namespace norvane::core
