#pragma once
// The custom provider: a small undecorated, transparent, always-on-top web-view window in a
// corner of the current monitor's work area, loading the front end's page with the call in
// the query string.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "notify/call_data.hpp"
#include "notify/notify_settings.hpp"
#include "platform/app_handle.hpp"

namespace norvane::notify {

class CallWindowStack;

struct NotificationWindowRequest {
    std::string caller_name;
    std::string from;
    std::string to;  // always empty for the notification window
    std::string call_id;
    std::optional<std::string> action_url;
    std::optional<std::string> email;
    std::optional<std::string> company;
    std::optional<std::string> contact_type;
    std::optional<std::string> avatar_url;
    platform::AppHandle* app = nullptr;
    bool apply_position = true;
    CallWindowStack* stack = nullptr;  // nullptr: the program's own
    LateFailure late_failure;          // may be empty
};

// A call window's inner size (logical pixels) at notification_scale 1.
inline constexpr double kCallWindowWidth = 500.0;
inline constexpr double kCallWindowHeight = 100.0;

// notification_scale limited to 0.5 ... 2.0.
float clamp_notification_scale(float scale);

// "?caller_name=...&from=...&to=...&call_id=...[&action_url=...]...&scale=<shortest float>".
std::string notification_query(const NotificationWindowRequest& request, float scale);

struct Position {
    std::int32_t x = 0, y = 0;
    bool operator==(const Position&) const = default;
};

// Places a window of `outer` size 20 physical pixels from the named corner of `work_area`;
// any unknown position text means bottom right. Slot n sits n window heights (plus a gap)
// further from that corner, towards the other edge, so stacked windows never overlap.
Position notification_window_position(const platform::Rect& work_area, const platform::Size& outer,
                                      std::string_view position, std::size_t slot = 0);

// How many call windows of `outer` size are open at once: as many slots as fit in the work
// area's height, at most kMaxCallWindows, at least one.
inline constexpr std::size_t kMaxCallWindows = 4;
std::size_t call_window_capacity(const platform::Rect& work_area, const platform::Size& outer);

// The call windows this program has open, oldest first, each in its own slot. A flood of
// calls must not pile up windows (each costs a web view): beyond the capacity the oldest
// still-open window gives way. Windows closed by any path (their page, a call-ending message,
// the window manager) are noticed through the app handle, so nothing needs to report them.
class CallWindowStack {
public:
    struct Entry {
        std::string label;
        std::size_t slot = 0;
    };

    // Forgets windows `app` no longer has, then closes the oldest until a slot below
    // `capacity` is free for `label`; returns that slot. Closing is logged.
    std::size_t make_room(platform::AppHandle& app, const std::string& label, std::size_t capacity);
    // The same before a window is built, with the capacity of the last placement (none yet:
    // nothing to do), so a window that gives way is free again for the new call.
    void make_room_ahead(platform::AppHandle& app, const std::string& label);

private:
    void close_oldest_beyond(platform::AppHandle& app, const std::string& label, std::size_t capacity);

    mutable std::mutex mutex_;
    const platform::AppHandle* app_ = nullptr;
    std::vector<Entry> entries_;  // oldest first
    std::size_t last_capacity_ = 0;
};

CallWindowStack& program_call_windows();

// Builds, places, shows and focuses the window in one main-loop turn without waiting for it;
// returns its label, or the failure when it is already known. A failure known only later is
// logged and told to `request.late_failure`.
Result<std::string> show_notification_window(const NotificationWindowRequest& request,
                                             const SettingsReader& settings = read_notify_settings);

class CustomWindowProvider final : public NotificationProvider {
public:
    explicit CustomWindowProvider(std::shared_ptr<platform::AppHandle> app,
                                  SettingsReader settings = read_notify_settings, LateFailure late_failure = {});

    Result<std::string> show(const CallNotification& notification) override {
        return show_custom_window_notification(notification);
    }
    Result<> dismiss(std::string_view call_id) override { return dismiss_custom_window_notification(call_id); }
    bool is_available() const override { return true; }
    std::string_view name() const override { return "Custom Window"; }

private:
    Result<std::string> show_custom_window_notification(const CallNotification& notification);
    Result<> dismiss_custom_window_notification(std::string_view call_id);
    std::shared_ptr<platform::AppHandle> app_;
    SettingsReader settings_;
    LateFailure late_failure_;
};

}  // namespace norvane::notify
