#pragma once
// Shared set-up of the shell's scenario tests: private XDG folders, an in-memory credential
// store, the recording AppHandle, a fake connection runner, and calls through the dispatcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/call_actions.hpp"
#include "app/commands.hpp"
#include "app/connection_tasks.hpp"
#include "core/auth_token.hpp"
#include "core/secret_store.hpp"
#include "runtime/sync.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace norvane::test {

class MemorySecrets final : public core::SecretBackend {
public:
    core::SecretResult<std::string> lookup(std::string_view, std::string_view account) override {
        auto found = answer(account);
        if (after_lookup) after_lookup(account);
        return found;
    }
    core::SecretResult<void> store(std::string_view, std::string_view account, std::string_view secret) override {
        std::lock_guard lock(mutex);
        items[std::string(account)] = std::string(secret);
        return {};
    }
    core::SecretResult<void> remove(std::string_view, std::string_view account) override {
        std::lock_guard lock(mutex);
        if (remove_locked)
            return std::unexpected(core::SecretError{core::SecretErrorKind::locked, "The default keyring is locked"});
        if (items.erase(std::string(account)) == 0)
            return std::unexpected(core::SecretError{core::SecretErrorKind::not_found, "no entry"});
        return {};
    }
    std::mutex mutex;
    std::map<std::string, std::string> items;
    bool unavailable = false;    // lookups fail as from a keyring that does not answer
    bool locked = false;         // lookups fail as from a locked keyring
    bool remove_locked = false;  // deletes fail as in a locked keyring
    int failures_left = 0;       // so many lookups fail as unavailable (a flaky keyring)
    // Called after every lookup has read its answer, outside the lock (tests interleave
    // other work between a read and what the reader does next).
    std::function<void(std::string_view account)> after_lookup;

private:
    core::SecretResult<std::string> answer(std::string_view account) {
        std::lock_guard lock(mutex);
        if (unavailable)
            return std::unexpected(core::SecretError{core::SecretErrorKind::unavailable, "keyring locked"});
        if (locked)
            return std::unexpected(core::SecretError{core::SecretErrorKind::locked, "The default keyring is locked"});
        if (failures_left > 0) {
            --failures_left;
            return std::unexpected(core::SecretError{core::SecretErrorKind::unavailable, "no reply"});
        }
        auto it = items.find(std::string(account));
        if (it == items.end()) return std::unexpected(core::SecretError{core::SecretErrorKind::not_found, "no entry"});
        return it->second;
    }
};

// Connection runner that records each run and then holds the "connection" until released
// (or aborted). `ended` counts runs that returned on their own.
class FakeRunner {
public:
    struct Run {
        core::AuthToken token;
        std::string device_id;
    };

    app::ConnectionRunner runner() {
        return [this](std::shared_ptr<platform::AppHandle>, core::AuthToken token,
                      std::string device_id) -> rt::Task<void> {
            auto release = std::make_shared<Gate>();
            {
                std::lock_guard lock(mutex_);
                runs_.push_back(Run{std::move(token), std::move(device_id)});
                releases_.push_back(release);
            }
            cv_.notify_all();
            // Counts the runs in progress; an aborted run unwinds through this guard too.
            struct Active {
                FakeRunner* r;
                explicit Active(FakeRunner* r) : r(r) { r->change_active(+1); }
                ~Active() { r->change_active(-1); }
            } active(this);
            auto opened = co_await release->mutex.lock();
        };
    }
    // Waits until exactly `n` runs are in progress.
    bool wait_for_active(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return active_ == n; });
    }
    // Lets run `n` (0-based) return.
    void release(std::size_t n) {
        std::lock_guard lock(mutex_);
        releases_.at(n)->held.reset();
    }
    bool wait_for_runs(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return runs_.size() >= n; });
    }
    std::vector<Run> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    // Shut until released: the run waits for the lock the gate holds.
    struct Gate {
        rt::AsyncMutex mutex;
        std::optional<rt::AsyncMutex::Guard> held = mutex.try_lock();
    };
    void change_active(int d) {
        {
            std::lock_guard lock(mutex_);
            active_ += d;
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int active_ = 0;
    std::vector<Run> runs_;
    std::vector<std::shared_ptr<Gate>> releases_;
};

inline core::AuthToken sample_token(std::string expires_at, std::optional<std::string> teams = std::nullopt) {
    return core::AuthToken{
        "bearer-1", "ws://127.0.0.1:1/cable", 7, "Alice", "alice@example.com", std::move(expires_at), std::move(teams)};
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [var, sub] : {std::pair{"HOME", "home"},
                                       {"XDG_CONFIG_HOME", "config"},
                                       {"XDG_DATA_HOME", "data"},
                                       {"XDG_CACHE_HOME", "cache"}}) {
            std::filesystem::create_directories(dir_ / sub);
            setenv(var, (dir_ / sub).c_str(), 1);
        }
        core::set_secret_backend(secrets_);
        app::set_connection_runner(runner_.runner());
        app::set_ringtone_stopper([this](const std::optional<std::string>&) { stops_.fetch_add(1); });
    }
    void TearDown() override {
        app::set_connection_runner({});
        app::set_ringtone_stopper({});
        core::set_secret_backend(nullptr);
    }

    app::CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<app::CommandResult>>();
        auto fut = promise->get_future();
        app::command_dispatcher(registry_, app::CommandContext{state_, app_},
                                app::CommandCall{name, std::move(args), "main"},
                                [promise](app::CommandResult r) { promise->set_value(std::move(r)); });
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
        return fut.get();
    }

    void store(const core::AuthToken& token) { ASSERT_TRUE(core::store_auth_token(token)); }
    std::optional<core::AuthToken> stored() {
        auto t = core::load_auth_token();
        EXPECT_TRUE(t) << t.error();
        return t ? *t : std::nullopt;
    }
    bool reconnecting() {
        return rt::block_on([](app::AppState s) -> rt::Task<bool> {
            auto g = co_await s.is_reconnecting->mutex.lock();
            co_return s.is_reconnecting->value;
        }(state_));
    }
    std::optional<rt::TaskHandle> running_task() {
        return rt::block_on([](app::AppState s) -> rt::Task<std::optional<rt::TaskHandle>> {
            auto g = co_await s.websocket_task->mutex.lock();
            co_return s.websocket_task->value;
        }(state_));
    }
    // The messages of the log entries emitted so far, in order.
    std::vector<std::string> log_messages() {
        std::vector<std::string> out;
        for (const auto& p : app_->payloads("debug-log"))
            out.push_back(p.value("type", "") + ": " + p.value("message", ""));
        return out;
    }

    TempDir dir_;
    std::shared_ptr<MemorySecrets> secrets_ = std::make_shared<MemorySecrets>();
    std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
    app::AppState state_ = app::AppState::create();
    app::CommandRegistry registry_ = app::make_command_registry();
    FakeRunner runner_;
    std::atomic<int> stops_{0};
};

}  // namespace norvane::test
