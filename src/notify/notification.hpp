#pragma once
// Showing one call: the provider is chosen anew for every call from the settings (desktop
// notification when asked for and available, else the notification window).

#include <memory>
#include <string>

#include "core/result.hpp"
#include "notify/call_data.hpp"
#include "notify/notify_settings.hpp"
#include "platform/app_handle.hpp"

namespace norvane::notify {

// `end_ringing` is told when the user acts on the call's desktop notification.
std::shared_ptr<NotificationProvider> create_notification_provider(std::shared_ptr<platform::AppHandle> app,
                                                                   bool use_native,
                                                                   SettingsReader settings = read_notify_settings,
                                                                   LateFailure late_failure = {},
                                                                   EndRinging end_ringing = {});

// Shows the call; on success the provider's text (the call id), else
// "Failed to show notification: " + the provider's error. A failure known only after the
// return is logged the same way and told to `late_failure`; `end_ringing` is told when the
// user acts on the call's desktop notification.
Result<std::string> show_notification(CallNotificationData data, std::shared_ptr<platform::AppHandle> app,
                                      SettingsReader settings = read_notify_settings, LateFailure late_failure = {},
                                      EndRinging end_ringing = {});

}  // namespace norvane::notify
