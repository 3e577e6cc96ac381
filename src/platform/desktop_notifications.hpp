#pragma once
// The seam to the desktop's notification server: a notification with a title, a body, an
// optional picture and buttons, replaced by the next one of the same group and tag, and
// withdrawn on request. The libnotify implementation is in linux/notify.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace norvane::platform {

inline constexpr std::string_view kCallCategory = "call.incoming";  // the desktop's category for calls

struct ToastAction {
    std::string content;
    std::string tooltip;
    std::string arguments;  // "reject:<id>" / "accept:<id>"
    std::string button_style;
};

// One call toast. `xml` is the record of what is shown (every server text escaped);
// title, body, image and actions are the same content for the notification server.
struct Toast {
    std::string xml;
    std::string title;                           // caller name, or the number when empty
    std::string body;                            // the number
    std::optional<std::filesystem::path> image;  // local header picture
    std::vector<ToastAction> actions;            // Reject, then Accept
    std::string tag;                             // call id: a new toast with the same tag
    std::string group;                           // and group replaces the old one
    bool long_duration = true;
    // A ringing call: shown as urgent and in the call category, and it does not expire on
    // its own (it is withdrawn when the call ends).
    bool ringing_call = false;
};

struct ToastCallbacks {
    // A button (its arguments) or the body (nullopt arguments) was clicked.
    std::function<void(std::optional<std::string> arguments)> activated;
    // Closed by the user without a click. An expiry, a withdrawal or a server that drops the
    // toast on its own is no dismissal: the call may still ring.
    std::function<void()> dismissed;
    // The toast could not be shown after all (known only after `show` returned).
    std::function<void(const std::string& error)> failed;
};

class ToastNotifier {
public:
    virtual ~ToastNotifier() = default;
    // Shows the toast; the callbacks may later run on the notifier's own thread. It may hand
    // the toast on without waiting: a failure known later goes to `callbacks.failed`.
    virtual Result<> show(const Toast& toast, ToastCallbacks callbacks) = 0;
    // Removes the toast of this group and tag if it is still shown (success when none is).
    virtual Result<> withdraw(std::string_view group, std::string_view tag) = 0;
    // The tags of this group's toasts asked for and not withdrawn or closed, oldest first.
    virtual std::vector<std::string> shown_tags(std::string_view group) = 0;
};

}  // namespace norvane::platform
