#pragma once
// Before every connection attempt the manager asks whether an attempt makes sense: is there
// still a stored sign-in, has the token in use expired, and does the backend still count
// this device as active. Each answer is valid, a retryable or a terminal failure with a reason.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "connection/http_api.hpp"
#include "core/auth_token.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

struct ValidationResult {
    enum class Kind : std::uint8_t { Valid = 0, Retryable = 1, Terminal = 2 };
    Kind kind = Kind::Valid;
    std::string reason;  // empty only for Valid
    // A terminal failure because the sign-in itself ended: the token expired or the backend
    // no longer takes it. The user is asked to activate again.
    bool sign_in_expired = false;

    static ValidationResult valid() { return {}; }
    static ValidationResult retryable(std::string reason) { return {Kind::Retryable, std::move(reason)}; }
    static ValidationResult terminal(std::string reason) { return {Kind::Terminal, std::move(reason)}; }
    static ValidationResult expired(std::string reason) { return {Kind::Terminal, std::move(reason), true}; }
    bool is_valid() const { return kind == Kind::Valid; }
    bool is_terminal() const { return kind == Kind::Terminal; }
    bool operator==(const ValidationResult&) const = default;
};

class Validator {
public:
    virtual ~Validator() = default;
    // Never fails in any other way than through its result.
    virtual rt::Task<ValidationResult> validate() = 0;
    virtual std::string_view name() const = 0;
};

// Reads the stored sign-in (blocking on the secret store); see core::read_stored_auth_token.
using AuthTokenLoader = std::function<core::SecretResult<std::optional<core::AuthToken>>()>;

// Is a sign-in still stored (a logout clears it), and has the token in use expired? The
// manager hands every cycle the sign-in stored now (a refreshed token replaces the older one),
// so expiry is judged on the token the next attempt connects with. A secret store that cannot
// answer now (locked, unreachable, a failed read) is a retryable failure, never "logged out".
class TokenValidator final : public Validator {
public:
    explicit TokenValidator(core::AuthToken token, AuthTokenLoader loader = {});
    rt::Task<ValidationResult> validate() override { return check_token_status(); }
    std::string_view name() const override { return "TokenValidator"; }

private:
    rt::Task<ValidationResult> check_token_status();
    core::AuthToken token_;
    AuthTokenLoader loader_;
};

// Does the backend (the configured address, read at every call) count this device as active?
class DeviceValidator final : public Validator {
public:
    explicit DeviceValidator(std::string token) : token_(std::move(token)) {}
    rt::Task<ValidationResult> validate() override { return check_device_active(); }
    std::string_view name() const override { return "DeviceValidator"; }

private:
    rt::Task<ValidationResult> check_device_active();
    std::string token_;
};

// The device validator's judgement of a failed device-status call.
ValidationResult classify_device_status_error(const ApiError& error);

}  // namespace norvane::connection
