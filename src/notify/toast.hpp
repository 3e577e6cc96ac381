#pragma once
// The desktop-notification provider: a call shown by the desktop's notification server with
// the caller, an optional header picture and the buttons Reject and Accept. A button click
// stops the ringtone and raises `notification-accept` / `notification-reject` with the call
// id; a dismissal only stops the ringtone.
//
// The notification server itself sits behind `ToastNotifier` (libnotify in
// platform/linux/notify); the shell installs its factory at start-up.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "notify/call_data.hpp"
#include "platform/app_handle.hpp"

namespace norvane::notify {

// Texts that name the platform's notification service, one constant each; these are the
// values for the Linux desktop's notification server.
inline constexpr std::string_view kToastProviderName = "Desktop Notification";
inline constexpr std::string_view kCreatingToastProvider = "Creating desktop notification provider";
inline constexpr std::string_view kToastsAvailable = "Desktop notifications available";
inline constexpr std::string_view kToastsUnavailable =
    "Desktop notifications unavailable, falling back to custom window";
inline constexpr std::string_view kToastNotifierCreated = "✅ Created desktop notifier successfully";
inline constexpr std::string_view kToastNotifierFailed = "❌ Failed to create desktop notifier: ";
inline constexpr std::string_view kShowingToast = "Showing desktop notification for call: ";
inline constexpr std::string_view kShowToastFailed = "Failed to show desktop notification: ";
inline constexpr std::string_view kToastShown = "✅ Desktop notification shown successfully for call: ";
inline constexpr std::string_view kDismissingToast = "Dismissing desktop notification: ";

inline constexpr std::string_view kToastGroup = "incoming_calls";
inline constexpr std::string_view kCallCategory = "call.incoming";   // the desktop's category for calls
inline constexpr std::string_view kAcceptEvent = "notification-accept";
inline constexpr std::string_view kRejectEvent = "notification-reject";

struct ToastAction {
    std::string content;
    std::string tooltip;
    std::string arguments;   // "reject:<id>" / "accept:<id>"
    std::string button_style;
};

// One call toast. `xml` is the record of what is shown (every server text escaped);
// title, body, image and actions are the same content for the notification server.
struct Toast {
    std::string xml;
    std::string title;                          // caller name, or the number when empty
    std::string body;                           // the number
    std::optional<std::filesystem::path> image; // local header picture
    std::vector<ToastAction> actions;           // Reject, then Accept
    std::string tag;                            // call id: a new toast with the same tag
    std::string group;                          // and group replaces the old one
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
};

class ToastNotifier {
public:
    virtual ~ToastNotifier() = default;
    // Shows the toast; the callbacks may later run on the notifier's own thread.
    virtual Result<> show(const Toast& toast, ToastCallbacks callbacks) = 0;
    // Removes the toast of this group and tag if it is still shown (success when none is).
    virtual Result<> withdraw(std::string_view group, std::string_view tag) = 0;
};

// Makes a notifier, or says why the desktop cannot show toasts with buttons.
using ToastNotifierFactory = std::function<Result<std::shared_ptr<ToastNotifier>>()>;
void set_toast_notifier_factory(ToastNotifierFactory factory);

// Escapes text for XML content and attribute values; characters XML cannot carry
// (control characters) become U+FFFD.
std::string xml_escape(std::string_view text);

// Builds the call toast; `header_image` is the local header picture, if any.
Toast build_call_toast(const CallNotification& notification,
                       const std::optional<std::filesystem::path>& header_image);

// Looks for images/notification-header.png in the resource folder (when known) and then
// in ../images and images under the working folder; canonical path of the first found.
std::optional<std::filesystem::path> find_notification_header(const std::filesystem::path& resource_dir);

// "accept:abc" -> {"accept", "abc"}; split at the first ":" (the id may hold more);
// nullopt without ":".
struct ToastArguments {
    std::string action;
    std::string call_id;
};
std::optional<ToastArguments> parse_toast_arguments(std::string_view arguments);

// The toast's callbacks: stop the ringtone; a button click also emits the app event.
void on_toast_activated(platform::AppHandle& app, const std::optional<std::string>& arguments,
                        const std::function<void()>& stop_ringtone);
void on_toast_dismissed(const std::function<void()>& stop_ringtone);

class ToastNotificationProvider final : public NotificationProvider {
public:
    ToastNotificationProvider(std::shared_ptr<platform::AppHandle> app,
                              std::shared_ptr<ToastNotifier> notifier,
                              std::function<void()> stop_ringtone);

    Result<std::string> show(const CallNotification& notification) override;
    Result<> dismiss(std::string_view call_id) override;
    bool is_available() const override { return notifier_ != nullptr; }
    std::string_view name() const override { return kToastProviderName; }

private:
    std::shared_ptr<platform::AppHandle> app_;
    std::shared_ptr<ToastNotifier> notifier_;   // null when it could not be created
    std::function<void()> stop_ringtone_;
};

// A provider with a new notifier from the installed factory (none when that fails).
std::shared_ptr<ToastNotificationProvider> create_toast_notifier(std::shared_ptr<platform::AppHandle> app);

// Withdraws the call's toast, if one is still shown, so its buttons cannot act on a call
// that is over. Uses the notifier made last; nothing happens when none was ever made.
void withdraw_call_toast(std::string_view call_id);

}  // namespace norvane::notify
