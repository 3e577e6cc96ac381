#pragma once
// Keeps the device connected for as long as that makes sense: each cycle checks the sign-in
// and the device, runs one ActionCable session, reports to its listeners, waits as the
// reconnect policy says and starts again, until a failure is terminal or the policy refuses.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection_listeners.hpp"
#include "connection/connection_state.hpp"
#include "connection/connection_validator.hpp"
#include "connection/reconnect_policy.hpp"
#include "connection/websocket_client.hpp"
#include "core/auth_token.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

// Seams of one manager run; the defaults are what the program uses.
struct ManagerOptions {
    // The stored sign-in, read once at the start of every cycle on a thread of its own
    // (default: read_stored_auth_token).
    AuthTokenLoader load_token;
    // Validators for a sign-in (default: TokenValidator, then DeviceValidator). The loader they
    // are handed answers with the current cycle's read, without reading again.
    std::function<std::vector<std::unique_ptr<Validator>>(const core::AuthToken&, AuthTokenLoader cycle_read)>
        make_validators;
    // Default: ExponentialBackoffPolicy 5000 ms, 60000 ms, x2.
    std::unique_ptr<ReconnectPolicy> policy;
    // Extra listener after the front-end and console listeners (tests).
    std::shared_ptr<ConnectionListener> extra_listener;
    SessionTimings timings;
    // Rings, shows and ends calls; required (the program hands in the desktop implementation).
    std::shared_ptr<CallAlerts> alerts;
};

class ConnectionManager {
public:
    ConnectionManager(std::vector<std::unique_ptr<Validator>> validators, std::shared_ptr<ConnectionListener> listener,
                      std::unique_ptr<ReconnectPolicy> policy);

    rt::Task<ValidationResult> run_validators();
    rt::Task<void> on_attempt_start(std::uint64_t n);
    rt::Task<void> on_attempt_failed(std::string error, bool terminal);
    rt::Task<void> reset_backoff();
    rt::Task<void> wait_before_retry();

    const ConnectionState& state() const { return state_; }
    bool should_retry() const { return policy_->should_retry(state_); }
    void set_validators(std::vector<std::unique_ptr<Validator>> validators) { validators_ = std::move(validators); }
    ConnectionListener& listener() { return *listener_; }

private:
    std::vector<std::unique_ptr<Validator>> validators_;
    ConnectionState state_;
    std::shared_ptr<ConnectionListener> listener_;
    std::unique_ptr<ReconnectPolicy> policy_;
};

// "5s", "1.5s", "500ms".
std::string format_retry_delay(std::chrono::milliseconds delay);

// The backend has refused this bearer token (a 401 from the device status, or an
// "unauthorized" refusal of the connection): from now on it counts as an expired sign-in, so
// the user is asked to sign in again instead of being retried. A new sign-in is not affected.
void mark_sign_in_rejected(std::string_view token);
bool is_sign_in_rejected(std::string_view token);

// The whole life of one connection task; returns when the manager stops for good.
// A token stored meanwhile (a refresh) is used from the next cycle on.
rt::Task<void> run_connection_manager(std::shared_ptr<platform::AppHandle> app, core::AuthToken token,
                                      std::string device_id, ManagerOptions options = {});

}  // namespace norvane::connection
