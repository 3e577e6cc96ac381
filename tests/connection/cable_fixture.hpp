/*
 * Shared test scaffolding for the connection tests. UserFolders points HOME and the XDG config and
 * data variables at a fresh temporary folder for one object's lifetime, then restores or removes
 * them on destruction. RecordingAlerts stands in for the call-alert interface: it appends one text
 * line per call under a mutex so tests on other threads can read it, and it offers forced errors
 * plus a gate that stalls notifications. sign_in builds a far-future sign-in with a caller-chosen
 * address and token. change_settings loads, edits and saves settings inside the current folders.
 */
#pragma once
// Shared pieces of the session, handler and manager tests: per-test user folders, a
// recording CallAlerts, and a sign-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/call_alerts.hpp"
#include "core/auth_token.hpp"
#include "core/settings.hpp"
#include "support/temp_dir.hpp"

namespace norvane::test {

// XDG folders (settings, secret fallback files, debug.log) under a fresh temporary folder.
class UserFolders {
public:
    // Each old value is saved first, or nullopt when unset, so the destructor can tell "put back"
    // from "remove".
    UserFolders() {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        // dir_ is a member, so the temporary folder already exists before the body runs; overwrite
        // flag 1 replaces any existing value.
        setenv("HOME", dir_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    // A variable that was unset before construction is unset again instead of being left pointing
    // at the soon-deleted folder. dir_ is destroyed only after this body, so the environment is
    // restored before the folder is removed.
    ~UserFolders() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    // The names are string literals from the constructor's list, so the raw pointers stay valid.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Records every ring, stop and show in call order.
class RecordingAlerts final : public connection::CallAlerts {
public:
    Result<void> play_ringtone(std::string_view, const std::optional<std::string>& path, float,
                               const std::optional<std::string>&, std::uint64_t timeout_seconds) override {
        record("ring " + path.value_or("<none>") + " " + std::to_string(timeout_seconds));
        if (ring_error) return fail(*ring_error);
        return {};
    }
    void end_ringing(std::string_view call_id) override { record("stop " + std::string(call_id)); }
    void prepare_ringtone() override { record("prepare"); }
    // A fixed path that is only returned; nothing here checks that the file exists.
    std::optional<std::filesystem::path> default_ringtone() override {
        return std::filesystem::path("/sounds/ringtone-default.mp3");
    }
    // The data is stored and "show <id>" is recorded before waiting on show_gate, so a test can
    // see that the show began while the provider is stalled. Success returns the call id as the
    // notification's id. The settings and late-failure arguments are ignored.
    Result<std::string> show_notification(const connection::CallNotificationData& data, const core::Settings&,
                                          LateFailure) override {
        {
            // The inner block releases mutex_ before record locks it again, because std::mutex is
            // not recursive. It also keeps the lock off while waiting on the gate, so calls() and
            // shown() stay readable during a stall.
            std::lock_guard lock(mutex_);
            shown_.push_back(data);
        }
        record("show " + data.call_id);
        // A default shared_future is not valid, so there is no wait unless a test assigned a gate.
        if (show_gate.valid()) show_gate.wait();
        if (show_error) return fail(*show_error);
        return data.call_id;
    }
    void close_call(std::string_view call_id) override { record("close " + std::string(call_id)); }
    void close_test_window(std::string_view call_id) override { record("close_test_window " + std::string(call_id)); }

    // Returns a copy, so the caller can inspect it without holding the lock while recording goes
    // on.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<connection::CallNotificationData> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        shown_.clear();
    }

    // ring_error and show_error are read without the mutex, so tests set them before the alerts
    // are handed to the code under test.
    std::optional<std::string> ring_error;
    std::optional<std::string> show_error;
    std::shared_future<void> show_gate;  // a slow notification provider: showing waits for it

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Declared mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<connection::CallNotificationData> shown_;
};

// The error text of a failed result; empty on success.
inline std::string error_of(const Result<void>& r) { return r ? std::string{} : r.error(); }

// The default token "secret-token-value" is the one the manager tests later look up with
// is_sign_in_rejected. The expiry lies far in the future, so a token check passes unless a test
// overrides expires_at.
inline core::AuthToken sign_in(std::string websocket_url, std::string token = "secret-token-value") {
    core::AuthToken t;
    t.token = std::move(token);
    t.websocket_url = std::move(websocket_url);
    t.user_id = 7;
    t.user_name = "Ada";
    t.user_email = "ada@example.com";
    t.expires_at = "2099-01-01T00:00:00Z";
    return t;
}

// A plain function pointer, so only captureless lambdas fit. Editing starts from the stored
// settings, or the defaults if loading fails. Because this function returns void, a failed
// ASSERT_TRUE here only returns from the helper, and the calling test keeps running.
inline void change_settings(void (*change)(core::Settings&)) {
    core::Settings s = core::load_settings().value_or(core::default_settings());
    change(s);
    ASSERT_TRUE(core::save_settings(s));
}

}  // namespace norvane::test
