#pragma once
// Renewing the sign-in token before it runs out: at start-up when due, hourly in the
// background, and on demand through the `refresh_token` command.

#include <chrono>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "core/auth_token.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

inline constexpr std::chrono::seconds kFirstRefreshCheck{1800};
inline constexpr std::chrono::seconds kRefreshCheckInterval{3600};

inline const nlohmann::json& token_expired_payload() {
    static const nlohmann::json payload{{"message", "Your session has expired. Please reactivate the device."}};
    return payload;
}

// Whole minutes left until expiry divided by 60, one decimal ("12.5", "-3.0"); "0.0" when
// the expiry does not parse.
std::string hours_left_text(const core::AuthToken& token, std::chrono::system_clock::time_point now);

// Refreshes the stored token when less than 24 hours are left; failures only logged.
rt::Task<void> refresh_token_if_due(std::shared_ptr<platform::AppHandle> app);

// Sleeps 1800 s, then checks every 3600 s after the previous check finished. Never ends.
rt::Task<void> token_refresh_loop(std::shared_ptr<platform::AppHandle> app);

// Puts the new bearer token and expiry into the stored sign-in, but only while that still
// holds `old_bearer`: a refresh that finishes after a logout or a new activation never brings
// the old sign-in back. Other fields are kept as stored now (a Teams address set meanwhile
// survives). True when stored, false when the stored sign-in changed meanwhile.
Result<bool> store_refreshed_token(const std::string& old_bearer, const std::string& new_bearer,
                                   const std::string& new_expires_at);

// refresh_token.
void register_token_commands(CommandRegistry& registry);

}  // namespace norvane::app
