#pragma once
// A recording in-memory AppHandle for tests: keeps every emitted event with its payload,
// delivers events to listeners, keeps windows by label, records opened URLs and the exit
// code. Thread-safe; tests can wait for an event with a time-out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"

namespace norvane::test {

struct EmittedEvent {
    std::string name;
    nlohmann::json payload;
};

struct FakeWindow {
    platform::WindowSpec spec;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::int32_t x = 0, y = 0;
};

class FakeAppHandle : public platform::AppHandle {
public:
    FakeAppHandle();

    // --- AppHandle --------------------------------------------------------------------
    platform::Result<> emit(std::string_view event, const nlohmann::json& payload) override;
    ListenerId listen(std::string event, Listener listener) override;
    void unlisten(ListenerId id) override;
    bool window_exists(std::string_view label) override;
    platform::Result<> create_window(const platform::WindowSpec& spec) override;
    platform::Result<std::optional<platform::Rect>> window_monitor_work_area(std::string_view label) override;
    platform::Result<platform::Size> window_outer_size(std::string_view label) override;
    platform::Result<> window_set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    platform::Result<> window_show(std::string_view label) override;
    platform::Result<> window_hide(std::string_view label) override;
    platform::Result<> window_unminimize(std::string_view label) override;
    platform::Result<> window_minimize(std::string_view label) override;
    platform::Result<> window_set_focus(std::string_view label) override;
    platform::Result<> window_close(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    platform::Result<> open_url(std::string_view url) override;
    std::filesystem::path resource_dir() override;
    void exit(int code) override;

    // --- inspection -------------------------------------------------------------------
    std::vector<EmittedEvent> events() const;
    std::vector<nlohmann::json> payloads(std::string_view event) const;  // in emit order
    std::size_t event_count(std::string_view event) const;
    // Waits until `event` has been emitted `occurrence` times (1 = the first time) and
    // returns that emission's payload; nullopt after `timeout`.
    std::optional<nlohmann::json> wait_for_event(std::string_view event,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                                 std::size_t occurrence = 1) const;
    void clear_events();

    std::optional<FakeWindow> window(std::string_view label) const;
    // Every window operation in call order, e.g. "create_window notification",
    // "window_set_position notification 10 20", "window_close notification".
    std::vector<std::string> window_calls() const;
    // Waits until the window exists (true) or `timeout` passes.
    bool wait_for_window(std::string_view label, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::vector<std::string> opened_urls() const;
    std::optional<int> exit_code() const;
    bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // --- configuration ----------------------------------------------------------------
    void set_resource_dir(std::filesystem::path dir);
    // Work area reported for every window (physical pixels); nullopt = no monitor.
    void set_work_area(std::optional<platform::Rect> area);
    // Physical pixels per logical pixel; outer size = spec size * scale.
    void set_scale(double scale);
    // Makes every later call of `operation` (e.g. "emit", "open_url", "create_window",
    // "window_set_position") fail with `error`; nullopt clears it.
    void set_failure(std::string operation, std::optional<std::string> error);
    // Adds a window without recording a create call (e.g. the main window at start-up).
    void add_window(platform::WindowSpec spec);

private:
    std::optional<std::string> failure_locked(const std::string& op) const;
    platform::Result<> window_op(std::string_view op, std::string_view label, std::string detail,
                                 void (*change)(FakeWindow&));

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<EmittedEvent> events_;
    std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
    ListenerId next_listener_ = 1;
    std::map<std::string, FakeWindow, std::less<>> windows_;
    std::vector<std::string> window_calls_;
    std::vector<std::string> urls_;
    std::optional<int> exit_code_;
    std::filesystem::path resource_dir_;
    std::optional<platform::Rect> work_area_{platform::Rect{0, 0, 1920, 1040}};
    double scale_ = 1.0;
    std::map<std::string, std::string, std::less<>> failures_;
};

}  // namespace norvane::test
