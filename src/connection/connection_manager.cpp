/*
 * Runs the reconnect loop. Each cycle reads the stored sign-in on its own thread, runs the
 * validators, opens a WebSocket session when they pass, reports the outcome, and waits as the
 * reconnect policy says. ConnectionManager holds the ConnectionState that on_attempt_start,
 * on_attempt_failed, reset_backoff and wait_before_retry update and hand to the policy, and it
 * reports everything through one FanOutListener. A rejected sign-in is remembered process-wide
 * under g_rejected_mutex and announced with a "token-expired" event. The loop ends on a terminal
 * phase, on a terminal validation failure, or when should_retry returns false.
 */
#include "connection/connection_manager.hpp"

// g++ 12 misreads the coroutine frames of Asio awaitables here as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <mutex>

#include <fmt/format.h>

#include "connection/activity_log.hpp"
#include "connection/cable_address.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"
#include "core/settings.hpp"
#include "core/utf8.hpp"
#include "runtime/own_thread.hpp"

namespace norvane::connection {

using nlohmann::json;

namespace {


// An empty reason is replaced, so logs and events never show a blank cause.
std::string reason_of(const ValidationResult& r) { return r.reason.empty() ? "Unknown error" : r.reason; }

// The token check runs first, then the device check; TokenValidator gets the loader passed in,
// DeviceValidator only the token string.
std::vector<std::unique_ptr<Validator>> default_validators(const core::AuthToken& token, AuthTokenLoader loader) {
    std::vector<std::unique_ptr<Validator>> list;
    list.push_back(std::make_unique<TokenValidator>(token, std::move(loader)));
    list.push_back(std::make_unique<DeviceValidator>(token.token));
    return list;
}

// Holds one token at a time: marking a new one forgets the previous one.
std::mutex g_rejected_mutex;
std::string g_rejected_token;

// The expired sign-in's way: the token counts as expired and the user is asked to sign in again.
void sign_in_expired(platform::AppHandle& app, const std::string& token) {
    mark_sign_in_rejected(token);
    (void)app.emit("token-expired", json{{"message", "Your session has expired. Please reactivate the device."}});
}

}  // namespace

void mark_sign_in_rejected(std::string_view token) {
    std::lock_guard lock(g_rejected_mutex);
    g_rejected_token = token;
}

bool is_sign_in_rejected(std::string_view token) {
    std::lock_guard lock(g_rejected_mutex);
    // An empty token never counts as rejected, even right after an empty one was marked.
    return !token.empty() && token == g_rejected_token;
}

// 250 ms gives "250ms", 1500 gives "1.5s", 2050 gives "2.05s" and 3000 gives "3s": the fraction is
// printed as three digits with trailing zeros dropped.
std::string format_retry_delay(std::chrono::milliseconds delay) {
    auto ms = delay.count();
    if (ms < 1000) return fmt::format("{}ms", ms);
    std::string text = fmt::format("{}", ms / 1000);
    if (auto frac = ms % 1000) {
        std::string digits = fmt::format("{:03}", frac);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + "s";
}

ConnectionManager::ConnectionManager(std::vector<std::unique_ptr<Validator>> validators,
                                     std::shared_ptr<ConnectionListener> listener,
                                     std::unique_ptr<ReconnectPolicy> policy)
    : validators_(std::move(validators)), listener_(std::move(listener)), policy_(std::move(policy)) {}

rt::Task<ValidationResult> ConnectionManager::run_validators() {
    // attempt_count is 0 before the first attempt and after reset_backoff, so each validator's
    // progress is logged then; later cycles log one summary line, and failures are always logged.
    const bool first_cycle = state_.attempt_count == 0;
    for (auto& validator : validators_) {
        std::string name(validator->name());
        if (first_cycle) co_await listener_->on_log(LogLevel::Info, "Running validator: " + name);
        ValidationResult result = co_await validator->validate();
        if (result.is_valid()) {
            if (first_cycle) co_await listener_->on_log(LogLevel::Success, "Validator " + name + " passed");
            continue;
        }
        // The run stops at the first failing validator, logged as Error when terminal and as
        // Warning otherwise.
        co_await listener_->on_log(result.is_terminal() ? LogLevel::Error : LogLevel::Warning,
                                   "Validator " + name + " failed: " + reason_of(result));
        co_return result;
    }
    if (!first_cycle && !validators_.empty()) co_await listener_->on_log(LogLevel::Success, "Validators passed");
    co_return ValidationResult::valid();
}

// The state is set before anything is reported, and the log line goes out before the state change,
// so listeners see it first.
rt::Task<void> ConnectionManager::on_attempt_start(std::uint64_t n) {
    state_.attempt_count = n;
    state_.last_attempt_at = rt::clock().now();
    state_.phase = ConnectionPhase::Connecting;
    co_await listener_->on_log(LogLevel::Info, fmt::format("Connection attempt #{} starting", n));
    co_await listener_->on_state_change(state_);
}

// attempt_count is left as it is, so the policy sees how many attempts have failed in a row; the
// log line, the error and then the new state are reported in that order.
rt::Task<void> ConnectionManager::on_attempt_failed(std::string error, bool terminal) {
    state_.error = error;
    state_.phase = terminal ? ConnectionPhase::FailedTerminal : ConnectionPhase::FailedWillRetry;
    co_await listener_->on_log(
        LogLevel::Error, (terminal ? "Connection failed (terminal): " : "Connection failed (will retry): ") + error);
    co_await listener_->on_error(error, terminal);
    co_await listener_->on_state_change(state_);
}

// The next attempt is numbered 1 again; the phase and the error stay as they were.
rt::Task<void> ConnectionManager::reset_backoff() {
    state_.attempt_count = 0;
    state_.last_attempt_at.reset();
    co_return;
}

rt::Task<void> ConnectionManager::wait_before_retry() {
    // More than 120 s since the last attempt started is reported as a sleep/wake; the delay itself
    // still comes from the policy, which reads the same state.
    if (state_.last_attempt_at && rt::clock().now() - *state_.last_attempt_at > std::chrono::seconds(120))
        co_await listener_->on_log(LogLevel::Info, "Sleep/wake detected — resetting backoff delay");
    std::chrono::milliseconds delay = policy_->next_delay(state_);
    // A delay under 1 ms skips both the log line and the sleep.
    if (delay >= std::chrono::milliseconds(1)) {
        co_await listener_->on_log(LogLevel::Info, "Waiting " + format_retry_delay(delay) + " before reconnect");
        co_await rt::sleep_for(delay);
    }
}

rt::Task<void> run_connection_manager(std::shared_ptr<platform::AppHandle> app, core::AuthToken token,
                                      std::string device_id, ManagerOptions options) {
    console_line("🚀 Starting WebSocket connection with ConnectionManager");
    console_line("🔧 Backend URL from settings: " + core::backend_url_setting());
    console_line("🔗 Starting WebSocket connection");
    std::string backend_url = core::backend_url_setting();
    console_line("📡 Backend URL: " + backend_url);
    // Printed through printable_address, so any token value in the stored URL is masked.
    console_line("🔌 WebSocket URL: " + printable_address(token.websocket_url));
    console_line("👤 User: " + token.user_name);

    auto host_name = core::host_name();
    std::string host = host_name ? core::utf8_lossy(*host_name) : std::string("unknown");
    // These entries are written straight away, before the manager or its listeners exist.
    debug_log_entry(*app, "info", fmt::format("Connecting: {} ({})", token.user_name, token.user_email));
    debug_log_entry(*app, "info", fmt::format("Device: {} [{}]", host, core::utf8_first_chars(device_id, 8)));
    debug_log_entry(*app, "info", "Server: " + backend_url);

    // Each default applies only when the caller left that seam empty, so a test can replace the
    // store reader, the validator factory or the policy.
    if (!options.load_token) options.load_token = [] { return core::read_stored_auth_token(); };
    if (!options.make_validators) options.make_validators = default_validators;
    // The sign-in as read at the start of the current cycle.
    auto cycle_read = std::make_shared<core::SecretResult<std::optional<core::AuthToken>>>();
    // Validators built with this loader see the value read at the top of the current cycle, not a
    // new read; the shared pointer keeps that value alive for every copy of the loader.
    AuthTokenLoader answer_cycle_read = [cycle_read] { return *cycle_read; };
    if (!options.policy) options.policy = std::make_unique<ExponentialBackoffPolicy>();

    // The front end first, then the console, then any extra listener: FanOutListener awaits them
    // in this order.
    std::vector<std::shared_ptr<ConnectionListener>> members{std::make_shared<FrontendEventListener>(app),
                                                             std::make_shared<ConsoleListener>()};
    if (options.extra_listener) members.push_back(options.extra_listener);
    ConnectionManager manager(options.make_validators(token, answer_cycle_read), std::make_shared<FanOutListener>(std::move(members)),
                              std::move(options.policy));

    // client.token_record starts as the token passed in and changes only when the store holds a
    // different one.
    WebSocketClient client(token, device_id, app);
    client.timings = options.timings;
    client.alerts = options.alerts;

    for (;;) {
        // Checked at the top, so a terminal session failure recorded in the last cycle stops the
        // loop before another store read.
        if (manager.state().phase == ConnectionPhase::FailedTerminal) {
            console_line("🛑 Terminal state reached, stopping reconnection");
            co_return;
        }
        // One read of the secret store per cycle, never on the pool: a slow or prompting keyring
        // must not hold one of its few threads.
        *cycle_read = co_await rt::on_own_thread(options.load_token);
        // A token refreshed since the last cycle is the one to judge and to connect with.
        if (const auto& stored = *cycle_read; stored && *stored && **stored != client.token_record) {
            // Taken only when the read succeeded, holds a token and that token differs; the
            // validators are rebuilt so they judge the new token that the client now connects
            // with.
            client.token_record = **stored;
            manager.set_validators(options.make_validators(client.token_record, answer_cycle_read));
        }

        ValidationResult validation = co_await manager.run_validators();
        if (!validation.is_valid()) {
            bool terminal = validation.is_terminal();
            std::string reason = reason_of(validation);
            // A failed validation still counts as an attempt: it is started and failed at once, so
            // the count and the backoff grow.
            co_await manager.on_attempt_start(manager.state().attempt_count + 1);
            console_line(fmt::format("❌ Validation failed: {} (terminal: {})", reason, terminal));
            co_await manager.on_attempt_failed(reason, terminal);
            if (terminal) {
                // Only a terminal failure flagged sign_in_expired marks the token rejected and
                // emits "token-expired"; the loop ends either way.
                if (validation.sign_in_expired) sign_in_expired(*app, client.token_record.token);
                co_return;
            }
        } else {
            co_await manager.on_attempt_start(manager.state().attempt_count + 1);
            SessionResult<> session = co_await run_websocket_session(client);
            if (session) {
                console_line("✅ Connection closed normally");
                // The count is reset before the close is recorded as a retryable failure, so the
                // wait that follows is the one for a first attempt.
                co_await manager.reset_backoff();
                co_await manager.on_attempt_failed("Connection closed normally", false);
            } else {
                // A refusal is a failed attempt: the backoff grows instead of starting over.
                const SessionError& e = session.error();
                co_await manager.on_attempt_failed(e.text, ends_for_good(e.kind));
                // Unauthorized marks the token rejected and prompts the user, while ends_for_good
                // alone decides whether the phase above became terminal.
                if (e.kind == SessionEnd::Unauthorized) sign_in_expired(*app, client.token_record.token);
            }
        }
        if (!manager.should_retry()) {
            console_line("🛑 Reconnection policy says not to reconnect");
            co_return;
        }
        // Reached after every non-terminal outcome, including a normal close.
        co_await manager.wait_before_retry();
    }
}

}  // namespace norvane::connection
