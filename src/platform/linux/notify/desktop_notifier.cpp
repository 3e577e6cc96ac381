/*
 * Shows toasts through libnotify and tracks them two ways. ShownList, under its own mutex, records
 * what callers have asked to show, so show, withdraw and shown_tags answer at once. The real work
 * is posted to the main thread, where live_notifications maps each group and tag to a Live record;
 * a second toast with the same pair updates that notification in place. The server's closed signal
 * drops the record and reports a dismissal only when the user closed a toast without pressing a
 * button. create_desktop_notifier asks the server for its capabilities first, refuses a server
 * without actions, and escapes bodies when the server reads markup.
 */
#include "platform/linux/notify/desktop_notifier.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "core/console.hpp"
#include "runtime/main_thread.hpp"

namespace norvane::platform::desktop_notify {

namespace {

// Bounds the synchronous GetCapabilities call in server_capabilities, which blocks its caller
// until the server answers or this runs out.
constexpr int kCapabilityTimeoutMs = 3000;
// How long a "long" toast stays on screen before the server may hide it.
constexpr int kLongDurationMs = 25000;

template <typename T>
struct GFree {
    void operator()(T* p) const { g_free(p); }
};

Result<std::set<std::string>> server_capabilities() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "no session bus";
        g_clear_error(&error);
        return fail(text);
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCapabilityTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string text = error ? error->message : "no answer";
        g_clear_error(&error);
        return fail("no notification server: " + text);
    }
    std::set<std::string> caps;
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &cap)) caps.insert(cap);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return caps;
}

// What callers have asked to show and not withdrawn, oldest first, kept apart from the main
// thread's list: callers read it at once instead of waiting for the main loop. A notification
// the server closes or refuses leaves it too.
class ShownList {
public:
    // A pair added again keeps its first place: add(a,1), add(a,2), add(a,1) leaves tags(a) as
    // [1,2].
    void add(const std::string& group, const std::string& tag) {
        std::lock_guard lock(mutex_);
        for (const auto& [g, t] : entries_)
            if (g == group && t == tag) return;  // a replacement keeps its place
        entries_.emplace_back(group, tag);
    }
    void remove(std::string_view group, std::string_view tag) {
        std::lock_guard lock(mutex_);
        // Since add never stores a pair twice, this erases at most one entry.
        std::erase_if(entries_, [&](const auto& e) { return e.first == group && e.second == tag; });
    }
    std::vector<std::string> tags(std::string_view group) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [g, t] : entries_)
            if (g == group) out.push_back(t);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// A function-local static, built on first use, with initialisation that C++ makes thread-safe.
ShownList& shown_list() {
    static ShownList list;
    return list;
}

// A notification on screen, with the callbacks of the toast it shows. Touched only on the
// main context's thread.
struct Live {
    // The record owns this reference; on_closed releases it.
    NotifyNotification* notification = nullptr;
    ToastCallbacks callbacks;
    // Set by a button press so that the close which follows is not reported as a dismissal.
    bool acted = false;
    std::string group, tag;
    bool withdrawn = false;         // asked to close; gone once the server says so
};

// Notifications still open, by group and tag: a toast with the same pair replaces it.
std::map<std::string, std::unique_ptr<Live>>& live_notifications() {
    // Read and written only on the main thread, so there is no lock; keys come from live_key.
    static std::map<std::string, std::unique_ptr<Live>> live;
    return live;
}

// data is the Live record passed to notify_notification_add_action, and action is that button's
// arguments string.
void on_action(NotifyNotification*, char* action, gpointer data) {
    auto* live = static_cast<Live*>(data);
    live->acted = true;
    if (live->callbacks.activated) live->callbacks.activated(std::string(action));
}

// NotificationClosed reasons of the desktop notification protocol.
constexpr gint kClosedByUser = 2;

// The record is found by its notification pointer; after the erase the loop returns at once, so
// the invalidated iterator is never advanced.
void on_closed(NotifyNotification* notification, gpointer) {
    auto& all = live_notifications();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->second->notification != notification) continue;
        std::unique_ptr<Live> live = std::move(it->second);
        all.erase(it);
        // Only the user's dismissal counts: an expiry, our own withdrawal or a server that
        // drops the notification says nothing about the call.
        const bool by_user = notify_notification_get_closed_reason(notification) == kClosedByUser;
        // A withdrawn toast was already taken off the shown list by withdraw.
        if (!live->withdrawn) shown_list().remove(live->group, live->tag);
        if (!live->acted && by_user && live->callbacks.dismissed) live->callbacks.dismissed();
        // The reference is released here, and the Live record is freed when live goes out of
        // scope.
        g_object_unref(live->notification);
        return;
    }
}

// The separator keeps pairs apart that would otherwise join alike: ("ab","c") gives "ab\x1fc" and
// ("a","bc") gives "a\x1fbc".
std::string live_key(std::string_view group, std::string_view tag) {
    return std::string(group) + '\x1f' + std::string(tag);
}


class DesktopNotifier final : public ToastNotifier {
public:
    DesktopNotifier(std::string app_name, bool body_markup)
        : app_name_(std::move(app_name)), body_markup_(body_markup) {}

    // Neither waits for the main loop: a call must never wait on the desktop.
    Result<> show(const Toast& toast, ToastCallbacks callbacks) override {
        // Added before posting so shown_tags sees it at once; the posted work removes it again if
        // the toast cannot be shown.
        shown_list().add(toast.group, toast.tag);
        // Everything is captured by value because the lambda runs later on the main thread;
        // mutable lets callbacks be moved into show_here.
        rt::post_to_main([app_name = app_name_, body_markup = body_markup_, toast,
                          callbacks = std::move(callbacks)]() mutable {
            // failed is copied before callbacks is moved into show_here.
            auto failed = callbacks.failed;
            if (auto r = show_here(app_name, body_markup, toast, std::move(callbacks)); !r) {
                shown_list().remove(toast.group, toast.tag);
                if (failed) failed(r.error());
            }
        });
        return {};
    }

    Result<> withdraw(std::string_view group, std::string_view tag) override {
        shown_list().remove(group, tag);
        rt::post_to_main([key = live_key(group, tag)] {
            auto& all = live_notifications();
            auto it = all.find(key);
            // A pair that is no longer live, because the server already closed it or it was never
            // shown, needs nothing more.
            if (it == all.end()) return;
            it->second->withdrawn = true;  // the server's close signal takes it out of the live list
            GError* error = nullptr;
            // If the close fails, the error is only logged; the record stays live with withdrawn
            // set.
            if (!notify_notification_close(it->second->notification, &error)) {
                console_error(std::string("❌ Failed to withdraw desktop notification: ") +
                              (error ? error->message : "unknown error"));
                g_clear_error(&error);
            }
        });
        return {};
    }

    std::vector<std::string> shown_tags(std::string_view group) override { return shown_list().tags(group); }

private:
    static Result<> show_here(const std::string& app_name, bool body_markup, const Toast& toast,
                              ToastCallbacks callbacks) {
        // libnotify is started lazily on the main thread, once, under the first app name it sees.
        if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail("libnotify did not start");

        // Server text is plain text: escaped wherever the server reads markup.
        std::string body = toast.body;
        // A server that reads markup would take "a<b" as a tag; escaping turns it into "a&lt;b".
        if (body_markup) {
            std::unique_ptr<gchar, GFree<gchar>> escaped(g_markup_escape_text(body.c_str(), -1));
            body = escaped.get();
        }

        auto& all = live_notifications();
        const std::string key = live_key(toast.group, toast.tag);
        auto it = all.find(key);
        const bool replacing = it != all.end();
        Live* live = nullptr;
        // An update in place clears the old buttons and hints (urgency, category, image path), so
        // none of them carry over to the new toast.
        if (replacing) {
            live = it->second.get();
            notify_notification_update(live->notification, toast.title.c_str(), body.c_str(), nullptr);
            notify_notification_clear_actions(live->notification);
            notify_notification_clear_hints(live->notification);
        } else {
            auto fresh = std::make_unique<Live>();
            fresh->group = toast.group;
            fresh->tag = toast.tag;
            fresh->notification = notify_notification_new(toast.title.c_str(), body.c_str(), nullptr);
            // The closed handler is connected only once, when the notification is created; updates
            // keep it.
            g_signal_connect(fresh->notification, "closed", G_CALLBACK(on_closed), nullptr);
            live = fresh.get();
            it = all.emplace(key, std::move(fresh)).first;
        }
        // A replacement drops the earlier toast's callbacks and resets both flags, so a close
        // after a new show is judged on the new toast alone.
        live->callbacks = std::move(callbacks);
        live->acted = false;
        live->withdrawn = false;

        NotifyNotification* n = live->notification;
        // A ringing call never expires and is marked critical, with the call category.
        if (toast.ringing_call) {
            notify_notification_set_urgency(n, NOTIFY_URGENCY_CRITICAL);
            notify_notification_set_category(n, std::string(kCallCategory).c_str());
            notify_notification_set_timeout(n, NOTIFY_EXPIRES_NEVER);
        } else {
            notify_notification_set_timeout(n, toast.long_duration ? kLongDurationMs : NOTIFY_EXPIRES_DEFAULT);
        }
        if (toast.image) {  // local files only
            // g_filename_to_uri accepts only absolute paths; for any other path it returns null
            // and the hint is skipped.
            std::unique_ptr<gchar, GFree<gchar>> uri(g_filename_to_uri(toast.image->c_str(), nullptr, nullptr));
            if (uri) notify_notification_set_hint_string(n, "image-path", uri.get());
        }
        // Each button's id is its arguments string and its label is its content; the Live record
        // is passed as user data to on_action.
        for (const auto& action : toast.actions)
            notify_notification_add_action(n, action.arguments.c_str(), action.content.c_str(), on_action, live,
                                           nullptr);

        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            // A new notification that fails to show is released and taken out of the map; a
            // replaced one stays live.
            if (!replacing) {
                g_object_unref(n);
                all.erase(it);
            }
            return fail(text);
        }
        return {};
    }

    std::string app_name_;
    bool body_markup_;
};

}  // namespace

Result<std::shared_ptr<ToastNotifier>> create_desktop_notifier(const std::string& app_name) {
    auto caps = server_capabilities();
    if (!caps) return fail(caps.error());
    // Toasts need buttons, so a server without the "actions" capability gives no notifier.
    if (!caps->contains("actions")) return fail("the notification server cannot show buttons");
    return std::make_shared<DesktopNotifier>(app_name, caps->contains("body-markup"));
}

}  // namespace norvane::platform::desktop_notify
