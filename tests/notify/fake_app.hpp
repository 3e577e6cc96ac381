/*
 * Stands in for the platform application handle so notification code can run without a window
 * system. Each window request goes through step(), which appends "op label" to calls before
 * checking failing, so a refused request is still recorded and leaves windows untouched. Windows
 * are plain map entries keyed by label: create adds one, position, show and focus edit it, and
 * close erases it. Only emit and events_copy take the mutex; every other member is read and
 * written without it.
 */
#pragma once
// A small AppHandle for the notification tests: windows live in a map, every request is
// recorded, any window operation can be made to fail, and emitted events are kept.

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"

namespace norvane::notify::testing {

class FakeApp : public platform::AppHandle {
public:
    // State kept per label; window_hide only records its request, so shown stays true once
    // window_show has set it.
    struct Window {
        platform::WindowSpec spec;
        std::int32_t x = 0, y = 0;
        bool shown = false;
        bool focused = false;
    };

    // Physical pixels per logical pixel, and the work area of the window's monitor.
    double device_scale = 1.0;
    // Returned unchanged by window_monitor_work_area; setting it to nullopt makes that query
    // succeed with an empty optional.
    std::optional<platform::Rect> work_area = platform::Rect{0, 0, 1920, 1040};
    // Matched against the op names given to step ("create", "monitor", "size", "position", "show",
    // "hide", "unminimize", "focus", "close") and against "emit"; "exists" is only recorded, so it
    // can never be made to fail.
    std::set<std::string> failing;   // names of operations that fail
    // For example "create notification_c_1" for a create request on that label.
    std::vector<std::string> calls;  // "op label" per request, in order
    std::map<std::string, Window> windows;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::filesystem::path resources;

    platform::Result<> emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        if (failing.contains("emit")) return std::unexpected("event loop gone");
        events.emplace_back(std::string(event), payload);
        return {};
    }
    // The listener is dropped and id 0 returned, so nothing is ever delivered to it.
    ListenerId listen(std::string, Listener) override { return 0; }
    void unlisten(ListenerId) override {}

    bool window_exists(std::string_view label) override {
        record("exists", label);
        return windows.contains(std::string(label));
    }
    platform::Result<> create_window(const platform::WindowSpec& spec) override {
        if (auto r = step("create", spec.label); !r) return r;
        // The request is recorded before this check, so a duplicate label shows up in calls and
        // leaves the first spec in place.
        if (windows.contains(spec.label)) return std::unexpected("label already in use");
        windows[spec.label].spec = spec;
        return {};
    }
    platform::Result<std::optional<platform::Rect>> window_monitor_work_area(std::string_view l) override {
        // The error is rewrapped because this result type differs from step's.
        if (auto r = step("monitor", l); !r) return std::unexpected(r.error());
        return work_area;
    }
    platform::Result<platform::Size> window_outer_size(std::string_view l) override {
        if (auto r = step("size", l); !r) return std::unexpected(r.error());
        // at() throws std::out_of_range for a label never created. Sizes are logical size times
        // device_scale, rounded half away from zero: width 500 at 1.5 gives 750, 333 at 1.5 gives
        // 499.5 and so 500.
        const auto& spec = windows.at(std::string(l)).spec;
        return platform::Size{static_cast<std::int32_t>(std::lround(spec.width * device_scale)),
                              static_cast<std::int32_t>(std::lround(spec.height * device_scale))};
    }
    platform::Result<> window_set_position(std::string_view l, std::int32_t x, std::int32_t y) override {
        if (auto r = step("position", l); !r) return r;
        auto& w = windows.at(std::string(l));
        w.x = x;
        w.y = y;
        return {};
    }
    platform::Result<> window_show(std::string_view l) override {
        if (auto r = step("show", l); !r) return r;
        windows.at(std::string(l)).shown = true;
        return {};
    }
    platform::Result<> window_hide(std::string_view l) override { return step("hide", l); }
    platform::Result<> window_unminimize(std::string_view l) override { return step("unminimize", l); }
    platform::Result<> window_set_focus(std::string_view l) override {
        if (auto r = step("focus", l); !r) return r;
        windows.at(std::string(l)).focused = true;
        return {};
    }
    platform::Result<> window_close(std::string_view l) override {
        if (auto r = step("close", l); !r) return r;
        windows.erase(std::string(l));
        return {};
    }
    // Labels come out in the map's sorted order, not in creation order.
    std::vector<std::string> window_labels() override {
        std::vector<std::string> out;
        for (const auto& [label, w] : windows) out.push_back(label);
        return out;
    }
    platform::Result<> open_url(std::string_view) override { return {}; }
    std::filesystem::path resource_dir() override { return resources; }
    void exit(int) override {}

    // Copies under the lock so a reader on another thread never sees the vector while emit appends
    // to it.
    std::vector<std::pair<std::string, nlohmann::json>> events_copy() {
        std::lock_guard lock(mutex_);
        return events;
    }

private:
    void record(const std::string& op, std::string_view label) {
        calls.push_back(op + " " + std::string(label));
    }
    platform::Result<> step(const std::string& op, std::string_view label) {
        record(op, label);
        if (failing.contains(op)) return std::unexpected(op + " refused");
        return {};
    }
    std::mutex mutex_;
};

}  // namespace norvane::notify::testing
