// Trying notifications and ringtones from the settings pages: a test call, closing the call
// windows, a ringtone preview, and the lists of output devices and shipped ringtones.

// g++ 12 misreads the coroutine frames of Asio awaitables here as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <functional>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>

#include "app/commands.hpp"
#include "audio/catalogue.hpp"
#include "audio/player.hpp"
#include "connection/activity_log.hpp"
#include "core/console.hpp"
#include "core/settings.hpp"
#include "notify/call_data.hpp"
#include "notify/notification.hpp"
#include "notify/toast.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

namespace {

using nlohmann::json;

constexpr std::string_view kNotificationWindowPrefix = "notification_";
constexpr std::uint64_t kTestRingSeconds = 30;

// One answer handed from a window turn to the task waiting for it.
using ShownChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Result<std::string>)>;

// Runs `show` in one window turn and waits, without holding a worker, for what it returned.
// Inside that turn the window is built at once, so its outcome is known when the turn ends.
rt::Task<Result<std::string>> show_in_window_turn(platform::AppHandle& app, std::function<Result<std::string>()> show) {
    auto answer = std::make_shared<ShownChannel>(rt::io(), 1);
    app.in_window_turn([answer, show = std::move(show)] {
        Result<std::string> shown = show();
        answer->try_send(boost::system::error_code{}, std::move(shown));
    });
    auto received = co_await answer->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto& [error, shown] = received;
    if (error) throw boost::system::system_error(error);
    co_return std::move(shown);
}

rt::Task<CommandResult> create_test_notification(CommandContext ctx, CommandCall) {
    console_line("📱 Creating test notification window");
    const core::Settings settings = core::load_settings().value_or(core::default_settings());
    auto data = notify::make_test_call_data();
    const std::string call_id = data.call_id;
    // Desktop notifications are shown from here: the notifier hands them to the main loop and
    // a notification the server refuses later ends the test call's ringing. A call window, also
    // the one desktop notifications fall back to when the desktop has none, is shown from inside
    // a window turn, so the page hears whether it is up.
    const bool desktop =
        settings.use_native_notifications && notify::create_toast_notifier(ctx.app)->is_available();
    notify::NotifySettings chosen = notify::notify_settings_from(settings);
    if (settings.use_native_notifications && !desktop) {
        console_line("❌ " + std::string(notify::kToastsUnavailable));
        chosen.use_native_notifications = false;  // the server is not asked again on the main loop
    }
    auto failed_late = std::make_shared<std::atomic<bool>>(false);
    notify::LateFailure late = [app = ctx.app, call_id, failed_late](const std::string& error) {
        failed_late->store(true);
        audio::end_call_ringing(call_id);
        console_error("❌ Failed to create test notification: " + error);
        connection::debug_log_entry(*app, "error", "Failed to create test notification: " + error);
    };
    std::function<Result<std::string>()> show = [app = ctx.app, data = std::move(data), chosen, late] {
        return notify::show_notification(
            data, app, [chosen] { return chosen; }, late, audio::end_call_ringing);
    };
    Result<std::string> shown = fail("not shown");
    if (desktop) {
        shown = show();
    } else {
        Result<std::string> in_turn = co_await show_in_window_turn(*ctx.app, std::move(show));
        shown = std::move(in_turn);
    }
    if (!shown) co_return fail(shown.error());
    console_line("📱 Test notification window created: " + *shown);
    if (settings.sound_enabled) {
        // The stored choice as it is: no choice rings the generated pattern.
        auto rang = audio::ring_call(call_id, settings.ringtone_path, settings.ringtone_volume, settings.audio_device,
                                     *ctx.app, kTestRingSeconds);
        if (!rang) console_error("Failed to play ringtone for test notification: " + rang.error());
        if (failed_late->load()) audio::end_call_ringing(call_id);
    }
    connection::debug_log_entry(*ctx.app, "info", "Test notification created (" + call_id + ")");
    co_return json(nullptr);
}

// A call window's page closes only its own window: with several calls ringing, answering
// one must leave the others up. Asked from anywhere else, every call window is closed.
rt::Task<CommandResult> close_notification_window(CommandContext ctx, CommandCall call) {
    const bool own_only = call.window_label.starts_with(kNotificationWindowPrefix);
    for (const auto& label : ctx.app->window_labels()) {
        if (!label.starts_with(kNotificationWindowPrefix)) continue;
        if (own_only && label != call.window_label) continue;
        console_line("Closing notification window: " + label);
        // The list is a snapshot: a window that closed meanwhile counts as closed.
        if (auto closed = ctx.app->window_close(label); !closed && ctx.app->window_exists(label))
            co_return fail("Failed to close window: " + closed.error());
    }
    co_return json(nullptr);
}

rt::Task<CommandResult> test_ringtone(CommandContext ctx, CommandCall call) {
    auto path = arg_optional_string(call, "ringtonePath");
    if (!path) co_return fail(path.error());
    auto volume = arg_number(call, "volume");
    if (!volume) co_return fail(volume.error());
    auto device = arg_optional_string(call, "deviceId");
    if (!device) co_return fail(device.error());
    auto played = audio::play_test_ringtone(*path, static_cast<float>(*volume), *device, *ctx.app);
    if (!played) co_return fail("Failed to play ringtone: " + played.error());
    // How long the one-shot lasts, so the page can turn its Stop button back by itself.
    co_return json(*played);
}

rt::Task<CommandResult> stop_test_ringtone(CommandContext, CommandCall) {
    audio::stop_ringtone();
    co_return json(nullptr);
}

rt::Task<CommandResult> get_audio_devices(CommandContext, CommandCall) {
    json list = json::array();
    for (const auto& device : audio::list_output_devices()) list.push_back(json::array({device.id, device.name}));
    co_return list;
}

rt::Task<CommandResult> get_default_ringtones(CommandContext ctx, CommandCall) {
    json list = json::array();
    for (const auto& found : audio::find_ringtone_file(*ctx.app))
        list.push_back(json::array({found.label, audio::path_text(found.path)}));
    co_return list;
}

}  // namespace

void register_notification_commands(CommandRegistry& registry) {
    registry.set("create_test_notification", create_test_notification);
    registry.set("close_notification_window", close_notification_window);
    registry.set("test_ringtone", test_ringtone);
    registry.set("stop_test_ringtone", stop_test_ringtone);
    registry.set("get_audio_devices", get_audio_devices);
    registry.set("get_default_ringtones", get_default_ringtones);
}

}  // namespace norvane::app
