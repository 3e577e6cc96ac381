#pragma once
// What one call's notification is made of, the provider interface that shows it, and the
// small helpers shared with the call alerts (window labels, log tags).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/call_notification_data.hpp"
#include "core/result.hpp"

namespace norvane::notify {

// The call as the engine hands it over.
using CallNotificationData = core::CallNotificationData;

// What a provider shows (`to` is not carried over).
struct CallNotification {
    std::string id;
    std::string caller_name;
    std::string from;
    std::optional<std::string> avatar_url;
    std::optional<std::string> company;
    std::optional<std::string> action_url;
    std::optional<std::string> email;
    std::optional<std::string> contact_type;
};

class NotificationProvider {
public:
    virtual ~NotificationProvider() = default;
    // Shows the call; on success returns the call identifier.
    virtual Result<std::string> show(const CallNotification& notification) = 0;
    // Removes the call's notification.
    virtual Result<> dismiss(std::string_view call_id) = 0;
    virtual bool is_available() const = 0;
    // Fixed display text used in log events.
    virtual std::string_view name() const = 0;
};

// The preview call of the settings page: "Test Caller", call id "test_<unix seconds>".
CallNotificationData make_test_call_data();

// Letters and digits in the Unicode sense and "-" are kept; every other code point
// (and every ill-formed UTF-8 sequence) becomes one "_".
std::string sanitize_window_label(std::string_view call_id);

// "notification_" + sanitize_window_label(call_id): the label of a call's window.
std::string notification_window_label(std::string_view call_id);

// "call-" + the first 8 bytes of the call id, cut back so no character is split.
std::string short_call_tag(std::string_view call_id);

// Told of a failure to show a call that only shows after the show call has returned (a window
// is built in a later main-loop turn); runs on a worker thread.
using LateFailure = std::function<void(const std::string& error)>;

// Told of the call whose desktop notification the user acted on (a button or a dismissal):
// that call rings no more. The shell hands it in; the ringtone is not this area's.
using EndRinging = std::function<void(std::string_view call_id)>;

// Moves the data into what a provider shows.
CallNotification to_call_notification(CallNotificationData data);

}  // namespace norvane::notify
