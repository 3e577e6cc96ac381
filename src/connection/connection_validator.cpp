/*
 * Implements the two checks the manager runs before each attempt. TokenValidator reads the stored
 * sign-in through its loader and judges expiry on the token it was built with. DeviceValidator
 * asks the backend for the device status and judges a failed call through
 * classify_device_status_error.
 */
#include "connection/connection_validator.hpp"

#include "core/settings.hpp"

namespace norvane::connection {

TokenValidator::TokenValidator(core::AuthToken token, AuthTokenLoader loader)
    : token_(std::move(token)), loader_(std::move(loader)) {
    // Without a loader from the manager, every check reads the secret store itself.
    if (!loader_) loader_ = [] { return core::read_stored_auth_token(); };
}

rt::Task<ValidationResult> TokenValidator::check_token_status() {
    auto stored = loader_();
    if (!stored) {
        const auto& e = stored.error();
        // Only the three listed error kinds are retryable; any other kind stops the manager as a
        // terminal failure.
        switch (e.kind) {
            case core::SecretErrorKind::locked:
                co_return ValidationResult::retryable("Keyring locked: unlock it to connect");
            case core::SecretErrorKind::unavailable:
                co_return ValidationResult::retryable("Keyring unavailable: " + e.text);
            case core::SecretErrorKind::failed:
                co_return ValidationResult::retryable("Failed to check token status: " + e.text);
            default: co_return ValidationResult::terminal("Failed to check token status: " + e.text);
        }
    }
    // The read worked but holds no sign-in, which is what a logout leaves behind.
    if (!*stored) co_return ValidationResult::terminal("Token has been cleared (logged out)");
    if (core::is_token_expired(token_, rt::clock().now())) co_return ValidationResult::expired("Token has expired");
    co_return ValidationResult::valid();
}

ValidationResult classify_device_status_error(const ApiError& error) {
    // The backend no longer accepts the token (401) or this client (403): asking again cannot
    // change that. On any other status the backend may say so in its own words.
    if (error.kind == ApiFailure::Unauthorized) return ValidationResult::expired(error.text);
    if (error.kind == ApiFailure::Forbidden) return ValidationResult::terminal(error.text);
    // Any other status is judged by the backend's wording. A body saying "Not authorized" and
    // "expired" counts as an expired sign-in, while "forbidden" alone is a plain terminal failure.
    if (error.backend_says("Not authorized") || error.backend_says("forbidden")) {
        return error.backend_says("expired") ? ValidationResult::expired(error.text)
                                             : ValidationResult::terminal(error.text);
    }
    return ValidationResult::retryable(error.text);
}

rt::Task<ValidationResult> DeviceValidator::check_device_active() {
    auto status = co_await fetch_device_status(core::backend_url_setting(), token_);
    if (!status) co_return classify_device_status_error(status.error());
    // An inactive device is retryable, so the reconnect policy decides whether another cycle runs.
    if (!status->active) co_return ValidationResult::retryable("Device is inactive on backend");
    co_return ValidationResult::valid();
}

}  // namespace norvane::connection
