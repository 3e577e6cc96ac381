#pragma once
// The desktop-notification provider: a call shown by the desktop's notification server with
// the caller, an optional header picture and the buttons Reject and Accept. A button click
// ends the call's ringing (through the `EndRinging` handed in) and raises
// `notification-accept` / `notification-reject` with the call id; a dismissal only ends its
// ringing.
//
// The notification server itself sits behind `platform::ToastNotifier` (libnotify in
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
#include "platform/desktop_notifications.hpp"

namespace norvane::notify {

using platform::kCallCategory;
using platform::Toast;
using platform::ToastAction;
using platform::ToastCallbacks;
using platform::ToastNotifier;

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
inline constexpr std::string_view kAcceptEvent = "notification-accept";
inline constexpr std::string_view kRejectEvent = "notification-reject";

// Makes a notifier, or says why the desktop cannot show toasts with buttons.
using ToastNotifierFactory = std::function<Result<std::shared_ptr<ToastNotifier>>()>;
void set_toast_notifier_factory(ToastNotifierFactory factory);

// Escapes text for XML content and attribute values; characters XML cannot carry
// (control characters) become U+FFFD.
std::string xml_escape(std::string_view text);

// Builds the call toast; `header_image` is the local header picture, if any.
Toast build_call_toast(const CallNotification& notification, const std::optional<std::filesystem::path>& header_image);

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
    // `end_ringing` is told the call whose toast was clicked or dismissed.
    // `late_failure` is told of a toast the server refused after `show` returned.
    ToastNotificationProvider(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<ToastNotifier> notifier,
                              EndRinging end_ringing, LateFailure late_failure = {});

    Result<std::string> show(const CallNotification& notification) override { return show_toast(notification); }
    Result<> dismiss(std::string_view call_id) override { return dismiss_toast(call_id); }
    bool is_available() const override { return notifier_ != nullptr; }
    std::string_view name() const override { return kToastProviderName; }

private:
    Result<std::string> show_toast(const CallNotification& notification);
    Result<> dismiss_toast(std::string_view call_id);
    std::shared_ptr<platform::AppHandle> app_;
    std::shared_ptr<ToastNotifier> notifier_;  // null when it could not be created
    EndRinging end_ringing_;
    LateFailure late_failure_;
};

// A provider with the run's notifier, made from the installed factory at the first call that
// needs it (none when that fails). Without `end_ringing`, acting on a toast rings on.
std::shared_ptr<ToastNotificationProvider> create_toast_notifier(std::shared_ptr<platform::AppHandle> app,
                                                                 LateFailure late_failure = {},
                                                                 EndRinging end_ringing = {});

// Withdraws the call's toast, if one is still shown, so its buttons cannot act on a call
// that is over. Uses the notifier made last; nothing happens when none was ever made.
void withdraw_call_toast(std::string_view call_id);

}  // namespace norvane::notify
