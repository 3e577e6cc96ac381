/*
 * Records what the code under test does through an AppHandle so tests can inspect it and wait on
 * it. Every method takes mutex_ and reads or appends to one of events_, windows_, window_calls_,
 * urls_ or exit_code_. The ones that change something a test may wait on call cv_.notify_all()
 * after releasing the lock, which wakes wait_for_event, wait_for_window and wait_for_exit to
 * re-check their predicates. set_failure arms an error in failures_, which each operation looks up
 * under the lock by its own name before acting. The window operations share window_op, so logging,
 * failure checks and the missing-label error behave alike across them.
 */
#include "support/fake_app_handle.hpp"

#include <cmath>
#include <utility>

namespace norvane::test {

using platform::Result;

// Until set_resource_dir is called, resource_dir() reports the system temporary directory.
FakeAppHandle::FakeAppHandle() : resource_dir_(std::filesystem::temp_directory_path()) {}

// Caller must already hold mutex_. Returns the error armed by set_failure for `op`, or nullopt
// when none is armed.
std::optional<std::string> FakeAppHandle::failure_locked(const std::string& op) const {
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

Result<> FakeAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        // The failure check comes before recording, so a failed emit leaves no trace in events_
        // and reaches no listener.
        if (auto f = failure_locked("emit")) return std::unexpected(*f);
        events_.push_back({std::string(event), payload});
        // Listeners are matched by exact event name and copied while the lock is held, so a
        // listener removed during delivery can still receive this one payload.
        for (auto& [id, entry] : listeners_) {
            if (entry.first == event) targets.push_back(entry.second);
        }
    }
    // Notified after the lock is released, so wait_for_event can take the mutex at once.
    cv_.notify_all();
    // Listeners run outside the lock so they may emit or listen themselves.
    for (auto& l : targets) l(payload);
    return {};
}

platform::AppHandle::ListenerId FakeAppHandle::listen(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and grow by one per call and are never reused. unlisten of an unknown id
    // erases nothing.
    auto id = next_listener_++;
    listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
    return id;
}

void FakeAppHandle::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

bool FakeAppHandle::window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<> FakeAppHandle::create_window(const platform::WindowSpec& spec) {
    {
        std::lock_guard lock(mutex_);
        // The call is logged before the failure and duplicate checks, so failed attempts still
        // show up in window_calls().
        window_calls_.push_back("create_window " + spec.label);
        if (auto f = failure_locked("create_window")) return std::unexpected(*f);
        // A duplicate label is refused and leaves the existing window as it was.
        if (windows_.contains(spec.label)) {
            return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
        }
        FakeWindow w;
        w.spec = spec;
        w.visible = spec.visible;
        w.focused = spec.focused;
        windows_.emplace(spec.label, std::move(w));
    }
    cv_.notify_all();
    return {};
}

// Silently replaces any window with the same label. Unlike create_window, focused keeps its
// default false.
void FakeAppHandle::add_window(platform::WindowSpec spec) {
    {
        std::lock_guard lock(mutex_);
        FakeWindow w;
        w.spec = spec;
        w.visible = spec.visible;
        windows_.insert_or_assign(spec.label, std::move(w));
    }
    cv_.notify_all();
}

Result<std::optional<platform::Rect>> FakeAppHandle::window_monitor_work_area(std::string_view label) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back("window_monitor_work_area " + std::string(label));
    if (auto f = failure_locked("window_monitor_work_area")) return std::unexpected(*f);
    // Any existing label gets the same configured work_area_, which may be nullopt.
    if (!windows_.contains(label)) return std::unexpected("no window labelled \"" + std::string(label) + "\"");
    return work_area_;
}

Result<platform::Size> FakeAppHandle::window_outer_size(std::string_view label) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back("window_outer_size " + std::string(label));
    if (auto f = failure_locked("window_outer_size")) return std::unexpected(*f);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("no window labelled \"" + std::string(label) + "\"");
    // Converts the logical spec size to physical pixels, rounding half away from zero. For
    // example, a width of 333 at scale 1.5 gives 499.5, which becomes 500.
    return platform::Size{static_cast<std::int32_t>(std::lround(it->second.spec.width * scale_)),
                          static_cast<std::int32_t>(std::lround(it->second.spec.height * scale_))};
}

// Builds the log entry, e.g. "window_set_position notification 10 20", and appends it first. Then
// it checks the failure armed under `op`, then the label. `change` is applied under the same lock,
// and only when both checks pass.
Result<> FakeAppHandle::window_op(std::string_view op, std::string_view label, std::string detail,
                                  void (*change)(FakeWindow&)) {
    std::lock_guard lock(mutex_);
    std::string call = std::string(op) + " " + std::string(label);
    if (!detail.empty()) call += " " + detail;
    window_calls_.push_back(call);
    if (auto f = failure_locked(std::string(op))) return std::unexpected(*f);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("no window labelled \"" + std::string(label) + "\"");
    if (change) change(it->second);
    return {};
}

Result<> FakeAppHandle::window_set_position(std::string_view label, std::int32_t x, std::int32_t y) {
    // The coordinates are stored under a second lock after window_op returns. The fresh lookup
    // skips the update if the window disappeared in between.
    auto r = window_op("window_set_position", label, std::to_string(x) + " " + std::to_string(y), nullptr);
    if (r) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it != windows_.end()) {
            it->second.x = x;
            it->second.y = y;
        }
    }
    return r;
}

Result<> FakeAppHandle::window_show(std::string_view label) {
    return window_op("window_show", label, "", [](FakeWindow& w) { w.visible = true; });
}
Result<> FakeAppHandle::window_hide(std::string_view label) {
    return window_op("window_hide", label, "", [](FakeWindow& w) { w.visible = false; });
}
Result<> FakeAppHandle::window_unminimize(std::string_view label) {
    return window_op("window_unminimize", label, "", [](FakeWindow& w) { w.minimized = false; });
}
Result<> FakeAppHandle::window_minimize(std::string_view label) {
    return window_op("window_minimize", label, "", [](FakeWindow& w) { w.minimized = true; });
}
Result<> FakeAppHandle::window_set_focus(std::string_view label) {
    return window_op("window_set_focus", label, "", [](FakeWindow& w) { w.focused = true; });
}

Result<> FakeAppHandle::window_close(std::string_view label) {
    auto r = window_op("window_close", label, "", nullptr);
    if (r) {
        std::lock_guard lock(mutex_);
        // window_op has just confirmed the label under its own lock, so the window is erased only
        // after a successful close.
        windows_.erase(windows_.find(label));
    }
    // Notifies even when the close failed. Waiters only re-check their predicates.
    cv_.notify_all();
    return r;
}

std::vector<std::string> FakeAppHandle::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Labels come out in sorted order because windows_ is an ordered map.
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
}

Result<> FakeAppHandle::open_url(std::string_view url) {
    {
        std::lock_guard lock(mutex_);
        // A failing open_url records no URL.
        if (auto f = failure_locked("open_url")) return std::unexpected(*f);
        urls_.emplace_back(url);
    }
    cv_.notify_all();
    return {};
}

std::filesystem::path FakeAppHandle::resource_dir() {
    std::lock_guard lock(mutex_);
    return resource_dir_;
}

void FakeAppHandle::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // Only records the code and stops nothing. A later call overwrites it.
        exit_code_ = code;
    }
    cv_.notify_all();
}

std::vector<EmittedEvent> FakeAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<nlohmann::json> FakeAppHandle::payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (auto& e : events_) {
        if (e.name == event) out.push_back(e.payload);
    }
    return out;
}

// Counts by copying the matching payloads.
std::size_t FakeAppHandle::event_count(std::string_view event) const { return payloads(event).size(); }

std::optional<nlohmann::json> FakeAppHandle::wait_for_event(std::string_view event, std::chrono::milliseconds timeout,
                                                            std::size_t occurrence) const {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    // The predicate rescans events_ from the start on each wake, so emissions made before the call
    // count. With emissions a, b, a and occurrence 2 for "a", the third entry's payload is
    // returned. Occurrence 0 never matches, so that case always waits out the timeout and returns
    // nullopt.
    cv_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (auto& e : events_) {
            if (e.name == event && ++seen == occurrence) {
                found = e.payload;
                return true;
            }
        }
        return false;
    });
    return found;
}

void FakeAppHandle::clear_events() {
    std::lock_guard lock(mutex_);
    // Later occurrence counts in wait_for_event start again from zero. Listeners are not affected.
    events_.clear();
}

std::optional<FakeWindow> FakeAppHandle::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeAppHandle::window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
}

bool FakeAppHandle::wait_for_window(std::string_view label, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns true at once if the window already exists, and false if the timeout passes first.
    return cv_.wait_for(lock, timeout, [&] { return windows_.contains(label); });
}

std::vector<std::string> FakeAppHandle::opened_urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::optional<int> FakeAppHandle::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool FakeAppHandle::wait_for_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Satisfied by any exit call, including one made before waiting began.
    return cv_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
}

void FakeAppHandle::set_resource_dir(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}

void FakeAppHandle::set_work_area(std::optional<platform::Rect> area) {
    std::lock_guard lock(mutex_);
    work_area_ = area;
}

void FakeAppHandle::set_scale(double scale) {
    std::lock_guard lock(mutex_);
    scale_ = scale;
}

void FakeAppHandle::set_failure(std::string operation, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // A nullopt error disarms `operation`. The key must match the name an operation checks, such
    // as "window_show" or "emit".
    if (error)
        failures_.insert_or_assign(std::move(operation), std::move(*error));
    else
        failures_.erase(operation);
}

}  // namespace norvane::test
