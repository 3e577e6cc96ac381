#include "platform/linux/gtk/gtk_shell.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <deque>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/console.hpp"
#include "platform/linux/gtk/instance_lock.hpp"
#include "platform/linux/gtk/tray_gtk.hpp"
#include "runtime/main_thread.hpp"

namespace norvane::platform::gtk {

namespace {

GdkPixbuf* pixbuf_from(const Image& img) {
    if (img.width <= 0 || img.height <= 0) return nullptr;
    GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height, img.width * 4);
    g_bytes_unref(bytes);
    return pb;
}

template <typename T>
Result<T> not_found(std::string_view label) {
    return std::unexpected("Window not found: " + std::string(label));
}

// Label of a ready window while no call has it; never a label the program asks for.
constexpr const char* kReadyLabel = "ready-window";
// After the main page has loaded (so start-up is not slowed) or a kept window was destroyed.
constexpr guint kReadyDelayMs = 1000;
// Between two ready windows built in a row, so the main loop stays free for calls.
constexpr guint kReadyNextDelayMs = 250;

// Runs in a kept page while its window is mapped off-screen: sample cards drawn, then the empty
// page again, each shown in a frame before the next step (the window is hidden only once the
// empty page has been painted, so a call never sees a sample card).
constexpr const char* kRehearsalScript =
    "const frame = () => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "window.dispatchEvent(new CustomEvent('norvane-rehearse'));"
    "await frame();"
    "window.dispatchEvent(new CustomEvent('norvane-rehearse-end'));"
    "await frame();";

// Registering the single instance: attempts, and the pause before the n-th retry (n times this).
constexpr int kRegisterAttempts = 5;
constexpr int kRegisterRetryDelayMs = 300;

// The page part of an address: without query or fragment, without a leading '/'.
std::string_view page_path(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    while (url.starts_with('/')) url.remove_prefix(1);
    return url;
}

// A kept page's load can finish before its code has run and listens (seen on a busy machine),
// so the call is also left in `window.__norvaneCall`, where the page looks when its code starts;
// the page takes it from whichever comes first. Taking the call back clears it.
void hand_call_to_page(WebKitWebView* view, const nlohmann::json& detail) {
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    const std::string js = "window.__norvaneCall = " + detail.dump(-1, ' ', true, replace) +
                           "; window.dispatchEvent(new CustomEvent('norvane-call', { detail: window.__norvaneCall }));";
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void take_call_from_page(WebKitWebView* view) {
    const char* js =
        "window.__norvaneCall = undefined;"
        " window.dispatchEvent(new CustomEvent('norvane-call-end', { detail: {} }));";
    webkit_web_view_evaluate_javascript(view, js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

class GtkShell : public AppHandle, public std::enable_shared_from_this<GtkShell> {
public:
    explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}
    ~GtkShell() override = default;

    int run(int argc, char** argv);

    // --- AppHandle -------------------------------------------------------------------
    Result<> emit(std::string_view event, const nlohmann::json& payload) override;
    ListenerId listen(std::string event, Listener listener) override;
    void unlisten(ListenerId id) override;
    bool window_exists(std::string_view label) override;
    Result<> create_window(const WindowSpec& spec) override;
    Result<std::optional<Rect>> window_monitor_work_area(std::string_view label) override;
    Result<Size> window_outer_size(std::string_view label) override;
    Result<> window_set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    Result<> window_show(std::string_view label) override;
    Result<> window_hide(std::string_view label) override;
    Result<> window_unminimize(std::string_view label) override;
    Result<> window_minimize(std::string_view label) override;
    Result<> window_set_focus(std::string_view label) override;
    Result<> window_close(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    void in_window_turn(std::function<void()> job) override { rt::post_to_main(std::move(job)); }
    Result<> open_url(std::string_view url) override;
    std::filesystem::path resource_dir() override { return config_.resource_dir; }
    void exit(int code) override;
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
    void on_close_requested(std::string_view label, std::function<void()> handler) override;
    Result<> window_request_user_attention(std::string_view label) override;

private:
    struct Win {
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* ucm = nullptr;
        std::function<void()> close_handler;
        GtkShell* shell = nullptr;
        bool loaded = false;
        bool reusable = false;     // shows the ready page: closing it keeps it for the next one
        bool transparent = false;  // drawn see-through where the screen is composited
        bool warming = false;      // kept ready and mapped off-screen for its first paint
    };

    // All below on the main thread.
    void on_startup();
    void start_primary();
    int on_command_line(GApplicationCommandLine* cl);
    WebKitWebContext* web_context();
    std::unique_ptr<Win> make_window(const std::string& label, GtkWindow* window, WebKitWebView* related,
                                     const std::string& url, bool transparent);
    GtkWindow* new_toplevel(bool transparent);
    static void apply_spec(GtkWindow* window, const WindowSpec& spec);
    bool shows_ready_page(const WindowSpec& spec) const;
    void schedule_ready_window(guint delay_ms);
    void prepare_ready_window();
    std::unique_ptr<Win> take_ready_window(const WindowSpec& spec);
    void warm_ready_window(Win& win);
    void end_warming(Win& win);
    bool keep_as_ready(std::string_view label);
    void follow_compositing();
    static std::string opaque_window_script(bool opaque);
    Win* find(std::string_view label);
    std::string page_url(std::string_view url) const;
    bool is_local_uri(const char* uri) const;
    void serve_request(WebKitURISchemeRequest* request);
    void handle_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver_to_main_page(const std::string& event, const std::string& payload_json);
    void second_instance(std::vector<std::string> argv, std::string cwd);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);

    template <typename F>
    auto on_main(F&& fn) {
        return rt::call_on_main(std::forward<F>(fn));
    }
    // Runs `fn(win)` on the main thread for the window with this label.
    template <typename F>
    Result<> with_window(std::string_view label, F&& fn) {
        return on_main([&]() -> Result<> {
            Win* w = find(label);
            if (!w) return not_found<void>(label);
            fn(*w);
            return {};
        });
    }

    ShellConfig config_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;
    std::deque<std::unique_ptr<Win>> ready_;  // hidden, in none of the labels; taken oldest first
    guint ready_timer_ = 0;
    bool composited_ = true;  // the screen has a compositing manager
    std::shared_ptr<GtkTray> tray_;
    std::unique_ptr<InstanceLock> instance_lock_;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> quitting_{false};
    bool started_ = false;

    std::mutex listeners_mutex_;
    std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
    ListenerId next_listener_ = 1;
};

// --- start-up --------------------------------------------------------------------------

int GtkShell::run(int argc, char** argv) {
    rt::mark_main_thread();
    if (!gtk_init_check(&argc, &argv)) {
        // Like every failure before the event loop runs: abnormal end with status 101.
        console_error(
            "❌ Running the application failed: no display available: Norvane needs a graphical "
            "session (X11 or Wayland). Set DISPLAY, or start it with scripts/run.sh, which provides a "
            "virtual display.");
        return 101;
    }
    app_ = gtk_application_new(config_.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }),
                     this);
    g_signal_connect(app_, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                         return static_cast<GtkShell*>(self)->on_command_line(cl);
                     }),
                     this);

    // Registration fails while an earlier copy is quitting (it still owns the name but no longer
    // answers): try again once it is gone. A process that never registered cannot tell whether
    // it is the only one, so it ends instead of running silently beside another.
    for (int attempt = 1;; ++attempt) {
        GError* error = nullptr;
        if (g_application_register(G_APPLICATION(app_), nullptr, &error)) break;
        const std::string reason = error && error->message ? error->message : "unknown error";
        g_clear_error(&error);
        if (attempt == kRegisterAttempts) {
            console_error("❌ Norvane could not start: the single-instance registration on the session bus failed " +
                          std::to_string(attempt) + " times (" + reason + "). Start it again in a moment.");
            g_object_unref(app_);
            return 1;
        }
        console_error("⚠️  Single-instance registration failed (" + reason + "); trying again");
        g_usleep(static_cast<gulong>(kRegisterRetryDelayMs) * attempt * 1000);
    }
    // Without a reachable session bus every launch becomes primary; keep one instance with
    // a lock and a socket in the user's runtime folder instead.
    if (!g_application_get_is_remote(G_APPLICATION(app_)) &&
        g_application_get_dbus_connection(G_APPLICATION(app_)) == nullptr) {
        auto lock = InstanceLock::acquire(config_.app_id);
        if (!lock) {
            console_error("⚠️  Single instance cannot be kept: " + lock.error());
        } else if (!*lock) {
            std::vector<std::string> args(argv, argv + argc);
            auto sent = InstanceLock::forward(config_.app_id, args);
            g_object_unref(app_);
            if (!sent) {
                console_error("❌ Another instance holds the lock but cannot be reached: " + sent.error());
                return 1;
            }
            return 0;
        } else {
            instance_lock_ = std::move(*lock);
            auto served = instance_lock_->serve([this](std::vector<std::string> args, std::string cwd) {
                rt::post_to_main([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
                    second_instance(std::move(args), std::move(cwd));
                });
            });
            if (!served) console_error("⚠️  Cannot accept later launches: " + served.error());
        }
    }
    // Only now is it certain that this process stays: the windows, the tray and the set-up
    // (log entries, link schemes, the auto-connect) are never made by a launch that hands
    // its arguments on.
    if (started_) start_primary();
    const int status = g_application_run(G_APPLICATION(app_), argc, argv);
    if (instance_lock_) instance_lock_.reset();
    return started_ ? exit_code_.load() : status;
}

// Registration emits "startup" in every process that believes it is the primary instance,
// also in a later launch without a session bus, which finds the lock taken only afterwards.
void GtkShell::on_startup() {
    started_ = true;
    // A hidden main window must never end the program.
    g_application_hold(G_APPLICATION(app_));
}

void GtkShell::start_primary() {
    if (GdkPixbuf* icon = pixbuf_from(config_.window_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    GdkPixbuf* tray_pb = pixbuf_from(config_.tray_image);
    tray_ = std::make_shared<GtkTray>(config_.tray_id, tray_pb, config_.tray_tooltip,
                                      g_application_get_dbus_connection(G_APPLICATION(app_)));
    if (tray_pb) g_object_unref(tray_pb);

    follow_compositing();
    const auto& mw = config_.main_window;
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(window, mw.title.c_str());
    gtk_window_set_default_size(window, mw.width, mw.height);
    if (mw.min_width > 0 || mw.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = mw.min_width;
        hints.min_height = mw.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (mw.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    windows_[mw.label] = make_window(mw.label, window, nullptr, mw.url, false);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);

    if (config_.on_setup) {
        auto self = std::static_pointer_cast<AppHandle>(shared_from_this());
        if (auto r = config_.on_setup(self); !r) {
            console_error("Failed to setup app: error encountered during setup hook: " + r.error());
            std::_Exit(101);
        }
    }
}

int GtkShell::on_command_line(GApplicationCommandLine* cl) {
    if (!g_application_command_line_get_is_remote(cl)) return 0;  // our own start: nothing to read
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    second_instance(std::move(args), cwd ? cwd : "");
    return 0;
}

void GtkShell::second_instance(std::vector<std::string> argv, std::string cwd) {
    if (config_.on_second_instance) config_.on_second_instance(std::move(argv), std::move(cwd));
}

// --- pages -----------------------------------------------------------------------------

WebKitWebContext* GtkShell::web_context() {
    if (context_) return context_;
    context_ = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        context_, config_.scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_request(request); },
        this, nullptr);
    // A few small local pages: no page cache, no big memory caches.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, config_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, config_.scheme.c_str());
    if (config_.allow_automation) {
        console_line("🧪 Automation allowed (test switch)");
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "Norvane");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             // A session's first browsing context is the main window.
                             g_signal_connect(
                                 session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                     auto* shell = static_cast<GtkShell*>(self);
                                     Win* main = shell->find(shell->config_.main_window.label);
                                     return main ? main->view : nullptr;
                                 }),
                                 self);
                         }),
                         this);
    }
    return context_;
}

std::string GtkShell::page_url(std::string_view url) const {
    std::string out = config_.scheme + "://localhost";
    if (!url.starts_with('/')) out += '/';
    out += url;
    return out;
}

bool GtkShell::is_local_uri(const char* uri) const {
    if (!uri) return false;
    const std::string origin = config_.scheme + "://localhost/";
    return std::string_view(uri).starts_with(origin);
}

void GtkShell::serve_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<ServedPage> page = std::unexpected(std::string("Not found"));
    if (is_local_uri(uri) && config_.serve) page = config_.serve(path ? path : "/");
    if (!page) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto* body = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type = page->mime_type;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (page->csp) soup_message_headers_append(headers, "Content-Security-Policy", page->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!shell->is_local_uri(uri)) {
            console_error(std::string("⚠️  Refused navigation away from the application: ") + (uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

std::unique_ptr<GtkShell::Win> GtkShell::make_window(const std::string& label, GtkWindow* window,
                                                     WebKitWebView* related, const std::string& url, bool transparent) {
    auto win = std::make_unique<Win>();
    win->label = label;
    win->window = window;
    win->shell = this;
    win->ucm = webkit_user_content_manager_new();
    const std::string script = bridge_script("linux");
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(win->ucm, us);
    webkit_user_script_unref(us);
    win->transparent = transparent;
    if (transparent && !composited_) {
        // The page learns before its first paint that nothing behind it shows through.
        WebKitUserScript* opaque =
            webkit_user_script_new(opaque_window_script(true).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(win->ucm, opaque);
        webkit_user_script_unref(opaque);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm, "norvane", nullptr);
    g_signal_connect(win->ucm, "script-message-with-reply-received::norvane",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer w) -> gboolean {
                         auto* win = static_cast<Win*>(w);
                         win->shell->handle_message(win, value, reply);
                         return TRUE;
                     }),
                     win.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The pages are forms and a call card: compositing gains them nothing, and without a usable
    // GPU it runs through software GL, which burns whole cores while a page merely waits and
    // holds GL buffers in every web process.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (const char* v = g_getenv("NORVANE_WEB_CONSOLE"); v && std::string_view(v) == "1")
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // A related view takes the automation state of the view it is related to.
    const gboolean automated = config_.allow_automation ? TRUE : FALSE;
    if (related) {
        win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 win->ucm, "settings", settings, nullptr));
    } else {
        win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                 "user-content-manager", win->ucm, "settings", settings,
                                                 "is-controlled-by-automation", automated, nullptr));
    }
    g_object_unref(settings);
    if (transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(win->view, &clear);
    }
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // An app window is no browser: no Back/Forward/Reload, only the editing items of a text field.
    g_signal_connect(
        win->view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) -> gboolean {
            GList* items = g_list_copy(webkit_context_menu_get_items(menu));
            for (GList* l = items; l; l = l->next) {
                auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item)))
                    webkit_context_menu_remove(menu, item);
            }
            g_list_free(items);
            return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
        }),
        nullptr);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer w) {
                         auto* win = static_cast<Win*>(w);
                         if (event != WEBKIT_LOAD_FINISHED || win->loaded) return;
                         win->loaded = true;
                         GtkShell* shell = win->shell;
                         if (std::any_of(shell->ready_.begin(), shell->ready_.end(),
                                         [win](const auto& r) { return r.get() == win; })) {
                             shell->warm_ready_window(*win);
                             return;
                         }
                         if (win->label != win->shell->config_.main_window.label) return;
                         console_line("🪟 Main window page loaded");
                         win->shell->schedule_ready_window(kReadyDelayMs);
                     }),
                     win.get());
    g_signal_connect(win->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                         console_error(std::string("❌ Page failed to load: ") + (uri ? uri : "") + ": " +
                                       (error ? error->message : "unknown error"));
                         return FALSE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer w) -> gboolean {
                         auto* win = static_cast<Win*>(w);
                         if (!win->close_handler) return FALSE;
                         auto handler = win->close_handler;
                         handler();
                         return TRUE;
                     }),
                     win.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer w) {
                         auto* win = static_cast<Win*>(w);
                         GtkShell* shell = win->shell;
                         const bool reusable = win->reusable;
                         // The view and its content manager may outlive this record: cut them off.
                         g_signal_handlers_disconnect_by_data(win->ucm, win);
                         g_signal_handlers_disconnect_by_data(win->view, win);
                         g_signal_handlers_disconnect_by_data(win->window, win);
                         g_object_unref(win->ucm);
                         auto kept = std::find_if(shell->ready_.begin(), shell->ready_.end(),
                                                  [win](const auto& r) { return r.get() == win; });
                         if (kept != shell->ready_.end()) {
                             shell->ready_.erase(kept);
                         } else {
                             auto it = shell->windows_.find(win->label);
                             if (it != shell->windows_.end() && it->second.get() == win) shell->windows_.erase(it);
                         }
                         if (reusable) shell->schedule_ready_window(kReadyDelayMs);
                     }),
                     win.get());

    webkit_web_view_load_uri(win->view, page_url(url).c_str());
    return win;
}

GtkWindow* GtkShell::new_toplevel(bool transparent) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, app_);
    gtk_window_set_accept_focus(window, TRUE);
    if (transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
    return window;
}

// Also applied to a window that was shown before, for another spec.
void GtkShell::apply_spec(GtkWindow* window, const WindowSpec& spec) {
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_urgency_hint(window, FALSE);
    if (spec.width > 0 && spec.height > 0) {
        const int width = static_cast<int>(spec.width), height = static_cast<int>(spec.height);
        gtk_window_set_default_size(window, width, height);
        gtk_window_resize(window, width, height);
        if (spec.resizable)
            gtk_widget_set_size_request(GTK_WIDGET(window), -1, -1);
        else
            gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    }
}

// --- the ready windows ------------------------------------------------------------------
// A call window must show within a frame or two of the call: a cold page load takes far
// longer. So a few windows with the call page stay loaded and hidden (as many as a burst of
// calls shows at once); a call takes one, and closing hands it back. They are built one at a
// time on timers, never in the turn of a call. Under automation they are more of the session's
// windows, hidden until a call takes one.

bool GtkShell::shows_ready_page(const WindowSpec& spec) const {
    return !config_.ready_window.url.empty() && spec.transparent == config_.ready_window.transparent &&
           page_path(spec.url) == page_path(config_.ready_window.url);
}

void GtkShell::schedule_ready_window(guint delay_ms) {
    if (ready_timer_ || ready_.size() >= config_.ready_window.count || config_.ready_window.url.empty()) return;
    ready_timer_ = g_timeout_add(
        delay_ms,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            shell->ready_timer_ = 0;
            shell->prepare_ready_window();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::prepare_ready_window() {
    if (ready_.size() >= config_.ready_window.count || quitting_) return;
    Win* main = find(config_.main_window.label);
    if (!main) return;
    // A call whose page is still loading shares the one web process with every page loading
    // beside it: no further kept page competes with it until it has loaded.
    if (std::any_of(windows_.begin(), windows_.end(),
                    [](const auto& w) { return w.second->reusable && !w.second->loaded; })) {
        schedule_ready_window(kReadyNextDelayMs);
        return;
    }
    const bool transparent = config_.ready_window.transparent;
    GtkWindow* window = new_toplevel(transparent);
    auto win = make_window(kReadyLabel, window, main->view, config_.ready_window.url, transparent);
    win->reusable = true;
    gtk_widget_realize(GTK_WIDGET(window));
    gtk_widget_show(GTK_WIDGET(win->view));  // shown with the window later
    ready_.push_back(std::move(win));
    schedule_ready_window(kReadyNextDelayMs);
}

// A loaded kept page if there is one; else the kept window whose page began loading first,
// which loads the call's page instead: the call's page does not compete with one more loading
// page in the same web process. Only with no kept window at all does the call need a new one.
std::unique_ptr<GtkShell::Win> GtkShell::take_ready_window(const WindowSpec& spec) {
    if (!shows_ready_page(spec) || ready_.empty()) return nullptr;
    auto it = std::find_if(ready_.begin(), ready_.end(), [](const auto& r) { return r->loaded; });
    if (it == ready_.end()) it = ready_.begin();
    std::unique_ptr<Win> win = std::move(*it);
    ready_.erase(it);
    end_warming(*win);
    win->label = spec.label;
    const std::string_view url = spec.url;
    const auto query = url.find_first_of("?#");
    nlohmann::json detail = spec.ready_page_detail.is_object() ? spec.ready_page_detail : nlohmann::json::object();
    detail["query"] = query == std::string_view::npos ? std::string() : std::string(url.substr(query));
    if (win->loaded) {
        hand_call_to_page(win->view, detail);
    } else {
        // A page still loading may not listen yet: it loads the call's own address, which shows
        // the call by itself once loaded.
        webkit_web_view_load_uri(win->view, page_url(spec.url).c_str());
    }
    return win;
}

// A web view's first map costs a first paint from scratch (its backing store, the web
// process's first frame for it), which made the first call in each kept window paint late.
// So each kept window is mapped once where nobody sees it, until its page has rendered a frame.
void GtkShell::warm_ready_window(Win& win) {
    if (quitting_) return;
    GtkWindow* window = win.window;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // Only X11 lets a window sit off the screen out of the window manager's hands (override
    // redirect: no placement rules, no taskbar entry, no focus); elsewhere it would show.
    if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
    gdk_window_set_override_redirect(surface, TRUE);
    gtk_widget_set_opacity(GTK_WIDGET(window), 0.0);
    // Drawn at a call's size: glyphs and pictures are rendered for the size they show at.
    if (config_.ready_window.width > 0 && config_.ready_window.height > 0)
        gtk_window_resize(window, config_.ready_window.width, config_.ready_window.height);
    gtk_window_move(window, -32000, -32000);
    win.warming = true;
    gtk_widget_show_all(GTK_WIDGET(window));
    g_object_ref(win.view);
    webkit_web_view_call_async_javascript_function(
        win.view, kRehearsalScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            auto* view = WEBKIT_WEB_VIEW(source);
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(view, result, nullptr))
                g_object_unref(v);
            auto* shell = static_cast<GtkShell*>(self);
            for (auto& r : shell->ready_)
                if (r->view == view) shell->end_warming(*r);
            g_object_unref(view);
        },
        this);
}

// Hidden again and handed back to the window manager, before any call shows it.
void GtkShell::end_warming(Win& win) {
    if (!win.warming) return;
    win.warming = false;
    gtk_widget_hide(GTK_WIDGET(win.window));
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(win.window)))
        gdk_window_set_override_redirect(surface, FALSE);
    gtk_widget_set_opacity(GTK_WIDGET(win.window), 1.0);
}

// Hides a closed call window and keeps it ready, while fewer than wanted are.
bool GtkShell::keep_as_ready(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->reusable || ready_.size() >= config_.ready_window.count || quitting_)
        return false;
    std::unique_ptr<Win> win = std::move(it->second);
    windows_.erase(it);
    gtk_widget_hide(GTK_WIDGET(win->window));
    win->label = kReadyLabel;
    win->close_handler = nullptr;
    take_call_from_page(win->view);
    ready_.push_back(std::move(win));
    return true;
}

// --- compositing -----------------------------------------------------------------------
// Without a compositing manager a see-through window shows black where it is clear: its
// page is then told ("opaque-window" on its root element) to fill the window, square.

std::string GtkShell::opaque_window_script(bool opaque) {
    return std::string("document.documentElement.classList.toggle('opaque-window', ") + (opaque ? "true" : "false") +
           ");";
}

void GtkShell::follow_compositing() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    composited_ = gdk_screen_is_composited(screen);
    console_line(std::string("🪟 Compositing manager ") + (composited_ ? "present" : "absent"));
    g_signal_connect(
        screen, "composited-changed", G_CALLBACK(+[](GdkScreen* screen, gpointer self) {
            auto* shell = static_cast<GtkShell*>(self);
            shell->composited_ = gdk_screen_is_composited(screen);
            console_line(std::string("🪟 Compositing manager ") + (shell->composited_ ? "present" : "absent"));
            const std::string js = opaque_window_script(!shell->composited_);
            auto tell = [&js](Win& w) {
                if (w.transparent)
                    webkit_web_view_evaluate_javascript(w.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr);
            };
            for (auto& [label, w] : shell->windows_) tell(*w);
            for (auto& w : shell->ready_) tell(*w);
        }),
        this);
}

void GtkShell::handle_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // The reply may come from any thread; it is always sent on the main thread, once.
    PageReply answer = [reply, js](Result<nlohmann::json> result) {
        nlohmann::json msg = result ? nlohmann::json{{"ok", true}, {"value", *result}}
                                    : nlohmann::json{{"ok", false}, {"error", result.error()}};
        rt::post_to_main([reply, js, text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
            JSCValue* v = jsc_value_new_from_json(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    gchar* json_text = jsc_value_to_json(value, 0);
    nlohmann::json message = nlohmann::json::parse(json_text ? json_text : "", nullptr, false);
    g_free(json_text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        answer(std::unexpected(std::string("Malformed command message")));
        return;
    }
    PageCall call;
    call.window_label = win->label;
    call.local_page = is_local_uri(webkit_web_view_get_uri(win->view));
    call.cmd = message["cmd"].get<std::string>();
    call.args = message.contains("args") && message["args"].is_object() ? message["args"] : nlohmann::json::object();
    if (!config_.on_page_call) {
        answer(std::unexpected("Command " + call.cmd + " not found"));
        return;
    }
    config_.on_page_call(std::move(call), std::move(answer));
}

// --- events ----------------------------------------------------------------------------

Result<> GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        for (auto& [id, entry] : listeners_)
            if (entry.first == event) targets.push_back(entry.second);
    }
    for (auto& l : targets) l(payload);
    std::string name(event);
    std::string json = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    rt::post_to_main([this, name = std::move(name), json = std::move(json)] { deliver_to_main_page(name, json); });
    return {};
}

void GtkShell::deliver_to_main_page(const std::string& event, const std::string& payload_json) {
    Win* main = find(config_.main_window.label);
    if (!main) return;
    const std::string name = nlohmann::json(event).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    const std::string js = "window.__NORVANE__ && window.__NORVANE__.__dispatch(" + name + ", " + payload_json + ");";
    webkit_web_view_evaluate_javascript(main->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

AppHandle::ListenerId GtkShell::listen(std::string event, Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    const ListenerId id = next_listener_++;
    listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
    return id;
}

void GtkShell::unlisten(ListenerId id) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
}

// --- windows ---------------------------------------------------------------------------

GtkShell::Win* GtkShell::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::window_exists(std::string_view label) {
    return on_main([&] { return find(label) != nullptr; });
}

std::vector<std::string> GtkShell::window_labels() {
    return on_main([&] {
        std::vector<std::string> out;
        for (auto& [label, w] : windows_) out.push_back(label);
        return out;
    });
}

Result<> GtkShell::create_window(const WindowSpec& spec) {
    return on_main([&]() -> Result<> {
        if (find(spec.label)) return std::unexpected("a window with the label `" + spec.label + "` already exists");
        std::unique_ptr<Win> win = take_ready_window(spec);
        if (win) {
            apply_spec(win->window, spec);
        } else {
            Win* main = find(config_.main_window.label);
            GtkWindow* window = new_toplevel(spec.transparent);
            apply_spec(window, spec);
            win = make_window(spec.label, window, main ? main->view : nullptr, spec.url, spec.transparent);
            win->reusable = shows_ready_page(spec);
            gtk_widget_realize(GTK_WIDGET(window));
        }
        Win* w = win.get();
        GtkWindow* window = w->window;
        windows_[spec.label] = std::move(win);
        if (spec.visible) {
            gtk_widget_show_all(GTK_WIDGET(window));
            if (spec.focused) gtk_window_present(window);
        } else {
            gtk_widget_show(GTK_WIDGET(w->view));  // shown with the window later
        }
        return {};
    });
}

Result<std::optional<Rect>> GtkShell::window_monitor_work_area(std::string_view label) {
    return on_main([&]() -> Result<std::optional<Rect>> {
        Win* w = find(label);
        if (!w) return not_found<std::optional<Rect>>(label);
        GtkWidget* widget = GTK_WIDGET(w->window);
        gtk_widget_realize(widget);
        GdkDisplay* display = gtk_widget_get_display(widget);
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gw = gtk_widget_get_window(widget)) monitor = gdk_display_get_monitor_at_window(display, gw);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::optional<Rect>();
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        const int s = gdk_monitor_get_scale_factor(monitor);
        return std::optional<Rect>(Rect{area.x * s, area.y * s, area.width * s, area.height * s});
    });
}

Result<Size> GtkShell::window_outer_size(std::string_view label) {
    return on_main([&]() -> Result<Size> {
        Win* w = find(label);
        if (!w) return not_found<Size>(label);
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
        return Size{width * s, height * s};
    });
}

Result<> GtkShell::window_set_position(std::string_view label, std::int32_t x, std::int32_t y) {
    return on_main([&]() -> Result<> {
        Win* w = find(label);
        if (!w) return not_found<void>(label);
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
        gtk_window_move(w->window, x / s, y / s);
        return {};
    });
}

Result<> GtkShell::window_show(std::string_view label) {
    return with_window(label, [](Win& w) { gtk_widget_show_all(GTK_WIDGET(w.window)); });
}

Result<> GtkShell::window_hide(std::string_view label) {
    return with_window(label, [](Win& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

Result<> GtkShell::window_unminimize(std::string_view label) {
    return with_window(label, [](Win& w) { gtk_window_deiconify(w.window); });
}

Result<> GtkShell::window_minimize(std::string_view label) {
    return with_window(label, [](Win& w) { gtk_window_iconify(w.window); });
}

Result<> GtkShell::window_set_focus(std::string_view label) {
    return with_window(label, [](Win& w) { gtk_window_present(w.window); });
}

Result<> GtkShell::window_request_user_attention(std::string_view label) {
    return with_window(label, [](Win& w) {
        if (!gtk_window_is_active(w.window)) gtk_window_set_urgency_hint(w.window, TRUE);
    });
}

Result<> GtkShell::window_close(std::string_view label) {
    return on_main([&]() -> Result<> {
        Win* w = find(label);
        if (!w) return not_found<void>(label);
        if (!keep_as_ready(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
        return {};
    });
}

void GtkShell::on_close_requested(std::string_view label, std::function<void()> handler) {
    on_main([&] {
        if (Win* w = find(label)) w->close_handler = std::move(handler);
    });
}

// --- desktop services ------------------------------------------------------------------

Result<> GtkShell::open_url(std::string_view url) {
    // Only web pages and the Teams client: never a file, a script or another handler.
    const std::string u(url);
    gchar* scheme = g_uri_parse_scheme(u.c_str());
    const std::string s = scheme ? scheme : "";
    g_free(scheme);
    if (s != "http" && s != "https" && s != "msteams")
        return std::unexpected("Refused to open an address with the scheme `" + s + "`");
    return on_main([&]() -> Result<> {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected(text);
        }
        return {};
    });
}

void GtkShell::exit(int code) {
    exit_code_.store(code);
    if (quitting_.exchange(true)) return;
    rt::post_to_main([this] {
        g_application_release(G_APPLICATION(app_));
        g_application_quit(G_APPLICATION(app_));
    });
}

std::shared_ptr<TrayIcon> GtkShell::tray_by_id(std::string_view id) {
    return on_main([&]() -> std::shared_ptr<TrayIcon> {
        if (tray_ && tray_->id() == id) return tray_;
        return nullptr;
    });
}

// --- free functions --------------------------------------------------------------------

bool keeps_context_menu_action(int stock_action) {
    switch (static_cast<WebKitContextMenuAction>(stock_action)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return true;
        default: return false;
    }
}

std::shared_ptr<GtkShell> make_shell(ShellConfig config) { return std::make_shared<GtkShell>(std::move(config)); }

int run_shell(const std::shared_ptr<GtkShell>& shell, int argc, char** argv) { return shell->run(argc, argv); }

std::shared_ptr<AppHandle> as_app_handle(const std::shared_ptr<GtkShell>& shell) { return shell; }

}  // namespace norvane::platform::gtk
