/*
 * Picks a provider for one call and shows the call through it. When native notifications are off,
 * the custom window is used. Otherwise the toast notifier is tried, and the custom window is the
 * fallback when the toast notifier reports it is unavailable. show_notification reads the settings
 * once and gives that snapshot to the provider. It also wraps the late-failure callback so a
 * failure reported after the return is logged with the provider's name and prefixed the same way
 * as an immediate one.
 */
#include "notify/notification.hpp"

#include "core/console.hpp"
#include "notify/custom_window.hpp"
#include "notify/notify_log.hpp"
#include "notify/toast.hpp"

namespace norvane::notify {

std::shared_ptr<NotificationProvider> create_notification_provider(std::shared_ptr<platform::AppHandle> app,
                                                                   bool use_native, SettingsReader settings,
                                                                   LateFailure late_failure, EndRinging end_ringing) {
    if (!use_native) {
        console_line("🔔 Native notifications DISABLED in settings, using custom window provider");
        log_event(log::Level::Debug, kTargetFactory, "Native notifications disabled, using custom window provider");
        return std::make_shared<CustomWindowProvider>(std::move(app), std::move(settings), std::move(late_failure));
    }
    console_line("🔔 Native notifications ENABLED in settings, checking platform availability...");
    console_line("🪟 " + std::string(kCreatingToastProvider));
    log_event(log::Level::Debug, kTargetFactory, kCreatingToastProvider);
    // app and late_failure are copied here, not moved, because the fallback below still needs
    // them.
    auto toast = create_toast_notifier(app, late_failure, std::move(end_ringing));
    if (toast->is_available()) {
        console_line("✅ " + std::string(kToastsAvailable));
        log_event(log::Level::Info, kTargetFactory, kToastsAvailable);
        return toast;
    }
    console_line("❌ " + std::string(kToastsUnavailable));
    log_event(log::Level::Warn, kTargetFactory, kToastsUnavailable);
    // The unavailable toast notifier is released before the window provider is built.
    toast.reset();
    log_event(log::Level::Info, kTargetFactory, "Using custom window notification provider");
    return std::make_shared<CustomWindowProvider>(std::move(app), std::move(settings), std::move(late_failure));
}

Result<std::string> show_notification(CallNotificationData data, std::shared_ptr<platform::AppHandle> app,
                                      SettingsReader settings, LateFailure late_failure, EndRinging end_ringing) {
    const NotifySettings chosen = settings();
    const bool use_native = chosen.use_native_notifications;
    // Shared because the wrapper is built before the provider exists; it is filled in before show
    // runs, which is the only place a late failure can come from.
    auto name_of_provider = std::make_shared<std::string>();  // known once the provider is chosen
    LateFailure reported = [late = std::move(late_failure), name_of_provider](const std::string& error) {
        log_event(log::Level::Error, kTargetNotification,
                  "Failed to show notification: " + error + " (provider=" + *name_of_provider + ")");
        if (late) late("Failed to show notification: " + error);
    };
    auto provider = create_notification_provider(
        std::move(app), use_native, [chosen] { return chosen; }, std::move(reported), std::move(end_ringing));
    const std::string name(provider->name());
    *name_of_provider = name;
    log_event(log::Level::Info, kTargetNotification,
              "Using notification provider: " + name + " (native_enabled=" + (use_native ? "true" : "false") + ")");

    // Taken before the data is moved out on the next line.
    const std::string tag = short_call_tag(data.call_id);
    auto shown = provider->show(to_call_notification(std::move(data)));
    if (!shown) {
        log_event(log::Level::Error, kTargetNotification,
                  "Failed to show notification: " + shown.error() + " (provider=" + name + ")");
        return fail("Failed to show notification: " + shown.error());
    }
    log_event(log::Level::Info, kTargetNotification,
              "Notification shown successfully: " + tag + " (provider=" + name + ")");
    return shown;
}

}  // namespace norvane::notify
