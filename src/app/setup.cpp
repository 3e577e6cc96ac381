#include <string>

#include "app/app.hpp"
#include "app/autostart.hpp"
#include "app/config.hpp"
#include "app/connection_tasks.hpp"
#include "app/desktop_call_alerts.hpp"
#include "app/link_and_tray_handlers.hpp"
#include "app/shutdown.hpp"
#include "app/token_refresh.hpp"
#include "app/updater.hpp"
#include "app/url_schemes.hpp"
#include "connection/activity_log.hpp"
#include "core/console.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/secret_store.hpp"
#include "notify/toast.hpp"
#include "platform/linux/gtk/glib_log.hpp"
#include "platform/linux/notify/desktop_notifier.hpp"
#include "platform/linux/secret/secret_service_backend.hpp"
#include "platform/tray.hpp"

namespace norvane::app {
namespace {

// The desktop notification service always lets the program notify.
Result<> init_native_notifications() {
    console_line("🔔 Initializing native notifications via the desktop notification service (libnotify)");
    notify::set_toast_notifier_factory(
        [] { return platform::desktop_notify::create_desktop_notifier(std::string(config::product_name)); });
    console_line("🔔 Notification permission status: Granted");
    console_line("✅ Native notifications initialized");
    return {};
}

// Runs one of the program's commands from native code (tray items, toast buttons).
void run_command(std::shared_ptr<const CommandRegistry> registry, CommandContext ctx, std::string name,
                 nlohmann::json args, std::string error_prefix) {
    CommandCall call{std::move(name), std::move(args), "main"};
    command_dispatcher(*registry, std::move(ctx), std::move(call), [error_prefix](const CommandResult& r) {
        if (!r) console_error(error_prefix + r.error());
    });
}

// The update notice on the desktop: title and body only, nothing happens on a click.
void show_update_notice(const std::string& title, const std::string& body) {
    auto notifier = platform::desktop_notify::create_desktop_notifier(std::string(config::product_name));
    if (!notifier) return;
    notify::Toast toast;
    toast.title = title;
    toast.body = body;
    toast.group = "update";
    toast.tag = "version-update-available";
    toast.long_duration = false;
    (void)(*notifier)->show(toast, {});
}

void set_tooltip_task(AppState state, std::string text) {
    rt::spawn([state, text]() -> rt::Task<void> {
        auto guard = co_await state.tray_icon->mutex.lock();
        if (auto tray = state.tray_icon->value) {
            if (auto r = tray->set_tooltip(text); !r) console_error("Failed to update tray tooltip: " + r.error());
        }
    });
}

// The link schemes point at this program; a start-at-login entry left by an older version or
// another build starts this program.
void register_link_schemes() {
    if (auto target = default_url_scheme_target(); !target) {
        console_error("Failed to register halvexdesktopclient deep link: " + target.error());
        console_error("Failed to register halvex deep link: " + target.error());
    } else {
        for (std::string_view scheme : {"halvexdesktopclient", "halvex"}) {
            if (auto r = platform::register_url_scheme(*target, scheme); !r)
                console_error("Failed to register " + std::string(scheme) + " deep link: " + r.error());
        }
    }
    if (auto r = refresh_autostart(); !r)
        console_error("Failed to update the autostart entry: " + r.error());
    else if (*r)
        console_line("✅ Autostart entry updated to start this program");
}

void on_tray_menu_event(std::shared_ptr<platform::AppHandle> app, AppState state, const std::string& id) {
    if (id == "open_phone") {
        console_line("📱 Open phone requested from tray menu");
        rt::spawn(tray_open_phone_task(app));
    } else if (id == "show") {
        show_main_window(*app);
    } else if (id == "logout") {
        console_line("🔓 Logout requested from tray menu");
        rt::spawn([app, state]() -> rt::Task<void> {
            auto r = co_await shutdown_application(app, ShutdownKind::Logout, state);
            if (!r) console_error("Error during logout: " + r.error());
        });
    } else if (id == "quit") {
        console_line("👋 Quit requested from tray menu");
        rt::spawn([app, state]() -> rt::Task<void> {
            auto r = co_await shutdown_application(app, ShutdownKind::Quit, state);
            if (!r) console_error("Error during quit: " + r.error());
        });
    }
}

}  // namespace

void show_main_window(platform::AppHandle& app) {
    if (!app.window_exists("main")) return;
    (void)app.window_show("main");
    (void)app.window_unminimize("main");
    (void)app.window_set_focus("main");
    (void)app.window_request_user_attention("main");
}

namespace {

// Logging, desktop notifications, the credential store (before anything can read a secret;
// only tasks read them, the Secret Service may block) and the leftovers of interrupted saves.
// Failures are printed and set-up goes on.
void prepare_services() {
    if (auto r = log::init_logging(); !r)
        console_error("Failed to initialize logger: " + r.error());
    else
        platform::gtk::route_glib_log();
    if (auto r = init_native_notifications(); !r)
        console_error("Failed to initialize native notifications: " + r.error());
    core::set_secret_backend(platform::secret::make_secret_service_backend());
    // Saves are atomic, but one killed half-way leaves its temporary file behind.
    if (auto dir = core::config_dir_path()) {
        const std::string names[] = {"settings.json", std::string(core::kAuthTokenKey) + ".txt",
                                     std::string(core::kDeviceIdKey) + ".txt"};
        if (auto n = core::remove_stale_temp_files(*dir, names); n > 0)
            console_line("🧹 Removed " + std::to_string(n) + " stale temporary file(s) from " + dir->string());
    }
}

// The connection state as the tray's tooltip shows it, and the desktop notification's buttons.
void listen_to_connection_and_call_buttons(const std::shared_ptr<platform::AppHandle>& app, const AppState& state,
                                           const std::shared_ptr<const CommandRegistry>& registry) {
    app->listen("websocket-connected", [state](const nlohmann::json&) {
        state.is_connected->store(true, std::memory_order_seq_cst);
        console_line("✅ [STATE] WebSocket connected state updated");
        set_tooltip_task(state, "Norvane - Connected");
    });
    app->listen("websocket-disconnected", [state](const nlohmann::json&) {
        state.is_connected->store(false, std::memory_order_seq_cst);
        console_line("❌ [STATE] WebSocket disconnected state updated");
        set_tooltip_task(state, "Norvane - Disconnected");
    });
    for (const auto& [event, command, banner, prefix] :
         {std::tuple{"notification-accept", "accept_call",
                     "📞 [NOTIFICATION] Accept button clicked for call: ", "❌ Failed to accept call: "},
          std::tuple{"notification-reject", "reject_call",
                     "📞 [NOTIFICATION] Reject button clicked for call: ", "❌ Failed to reject call: "}}) {
        app->listen(event, [app, state, registry, command, banner, prefix](const nlohmann::json& payload) {
            // The toast sends the call identifier as a JSON string.
            if (!payload.is_string()) {
                console_error(std::string(prefix) + "the event carries no call identifier");
                return;
            }
            const auto id = payload.get<std::string>();
            console_line(banner + id);
            run_command(registry, CommandContext{state, app}, command, nlohmann::json{{"callId", id}}, prefix);
        });
    }
}

// The tray's menu and click handlers; the tray is kept in the state.
Result<std::shared_ptr<platform::TrayIcon>> set_up_tray(const std::shared_ptr<platform::AppHandle>& app,
                                                        const AppState& state) {
    const std::vector<platform::TrayMenuItem> items = {
        {"open_phone", "Open phone"}, {"show", "Settings"}, {"logout", "Logout"}, {"quit", "Quit"}};
    auto tray = app->tray_by_id(config::tray_id);
    if (!tray) return fail("Failed to get tray icon");
    if (auto r = tray->set_menu(items); !r) return fail("Failed to set tray menu: " + r.error());
    tray->on_menu_event([app, state](const std::string& id) { on_tray_menu_event(app, state, id); });
    tray->on_icon_event([app](const platform::TrayEvent& ev) {
        if (ev.kind == platform::TrayEventKind::DoubleClick)
            console_line("🖱️ Tray icon double-clicked - showing window");
        else if (ev.kind == platform::TrayEventKind::Activate)
            console_line("🖱️ Tray icon activated - showing window");
        else
            return;
        show_main_window(*app);
    });
    rt::block_on([](AppState s, std::shared_ptr<platform::TrayIcon> t) -> rt::Task<void> {
        auto guard = co_await s.tray_icon->mutex.lock();
        s.tray_icon->value = std::move(t);
    }(state, tray));
    return tray;
}

// The link schemes and the start-at-login entry (files written and synced: a task, never the
// main thread, which meanwhile serves the first page), and the listener of later links.
void take_links(const std::shared_ptr<platform::AppHandle>& app) {
    rt::post(register_link_schemes);
    std::weak_ptr<platform::AppHandle> weak = app;
    app->listen("deep-link://new-url", [weak](const nlohmann::json& payload) {
        if (auto app = weak.lock()) handle_deep_link(*app, payload);
    });
}

// Closing the main window hides it to the tray; with no tray shown at all it is minimised
// instead, since nothing could bring a hidden window back.
void hide_main_window_on_close(const std::shared_ptr<platform::AppHandle>& app,
                               std::shared_ptr<platform::TrayIcon> tray) {
    if (!app->window_exists("main")) return;
    std::weak_ptr<platform::AppHandle> weak = app;
    app->on_close_requested("main", [weak, tray = std::move(tray)] {
        auto app = weak.lock();
        if (!app) return;
        if (!tray->shown()) {
            if (auto r = app->window_minimize("main"); r)
                console_line("🪟 No tray available - window minimized");
            else
                console_error("Failed to minimize window: " + r.error());
            return;
        }
        console_line("🪟 Main window close requested - minimizing to tray");
        if (auto r = app->window_hide("main"); r)
            console_line("✅ Window hidden - app running in tray");
        else
            console_error("Failed to hide window: " + r.error());
    });
}

// Auto-connect (its handle kept so activation and reconnect can replace it), the token
// refresh loop, the ringtone decoded ahead of the first call and the update check.
void start_background_tasks(const std::shared_ptr<platform::AppHandle>& app, const AppState& state) {
    auto handle = rt::spawn([app, flag = state.is_reconnecting]() { return startup_auto_connect(app, flag); });
    rt::block_on(store_connection_task(state, handle));
    rt::spawn([app]() { return token_refresh_loop(app); });
    rt::spawn([app]() -> rt::Task<void> {
        prepare_call_ringtone(*app);
        co_return;
    });
    rt::spawn(update::startup_update_check(app, std::chrono::seconds(5), show_update_notice));
}

}  // namespace

Result<> setup_app(std::shared_ptr<platform::AppHandle> app, AppState state,
                   std::shared_ptr<const CommandRegistry> registry) {
    prepare_services();
    listen_to_connection_and_call_buttons(app, state, registry);
    auto tray = set_up_tray(app, state);
    if (!tray) return fail(tray.error());
    take_links(app);
    hide_main_window_on_close(app, std::move(*tray));
    console_line("🚀 Norvane started successfully!");
    connection::debug_log_entry(*app, "info", "Norvane v" + std::string(config::version) + " started");
    start_background_tasks(app, state);
    return {};
}

}  // namespace norvane::app
