#include "connection/connection_validator.hpp"

#include "connection/http_api.hpp"
#include "core/settings.hpp"

namespace norvane::connection {

TokenValidator::TokenValidator(core::AuthToken token, AuthTokenLoader loader)
    : token_(std::move(token)), loader_(std::move(loader)) {
    if (!loader_) loader_ = [] { return core::read_stored_auth_token(); };
}

rt::Task<ValidationResult> TokenValidator::check_token_status() {
    auto stored = loader_();
    if (!stored) {
        const auto& e = stored.error();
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
    if (!*stored) co_return ValidationResult::terminal("Token has been cleared (logged out)");
    if (core::is_token_expired(token_, rt::clock().now())) co_return ValidationResult::terminal("Token has expired");
    co_return ValidationResult::valid();
}

ValidationResult classify_device_status_error(const std::string& error) {
    // A 401 (the text the device-status call makes of it): the backend no longer accepts the
    // token, and asking again cannot change that.
    if (error.starts_with("Token expired or invalid - ")) return ValidationResult::terminal(error);
    if (error.find("Not authorized") != std::string::npos || error.find("forbidden") != std::string::npos) {
        return ValidationResult::terminal(error);
    }
    return ValidationResult::retryable(error);
}

rt::Task<ValidationResult> DeviceValidator::check_device_active() {
    auto status = co_await fetch_device_status(core::backend_url_setting(), token_);
    if (!status) co_return classify_device_status_error(status.error());
    if (!status->active) co_return ValidationResult::retryable("Device is inactive on backend");
    co_return ValidationResult::valid();
}

}  // namespace norvane::connection
