#pragma once
// The tray icon as a StatusNotifierItem served over D-Bus, for tray hosts that speak it (most
// panels). The item registers with the session's StatusNotifierWatcher and follows it as it
// comes and goes; its menu is served as a dbusmenu. The host's clicks arrive as Activate
// (left click, and on many hosts a double click), SecondaryActivate (middle or double click)
// and ContextMenu (a host that wants the item to open its menu itself). Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

struct _DbusmenuServer;
struct _DbusmenuMenuitem;

namespace norvane::platform::gtk {

class StatusNotifierItem {
public:
    struct Handlers {
        std::function<void()> activate;                         // Activate or SecondaryActivate
        std::function<void(int x, int y)> context_menu;         // screen position, 0,0 when unknown
        std::function<void(const std::string& item_id)> menu;   // a dbusmenu item was clicked
        std::function<void(bool registered)> host_changed;     // a watcher took the item, or has none
    };

    // `image` may be null. Nothing is shown until a watcher appears on `bus`.
    StatusNotifierItem(GDBusConnection* bus, std::string id, GdkPixbuf* image, std::string tooltip,
                       Handlers handlers);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void set_menu(const std::vector<TrayMenuItem>& items);
    void set_image(GdkPixbuf* image);
    void set_tooltip(const std::string& text);
    // Whether a watcher has taken the item.
    bool registered() const { return registered_; }
    // False when the item could not be put on the bus: no host will ever see it.
    bool serving() const { return object_id_ != 0; }

private:
    void watcher_appeared(const std::string& owner);
    void watcher_vanished();
    void try_register();
    void registration_answered(GVariant* reply, GError* error);
    void set_registered(bool registered);
    void emit(const char* signal, GVariant* args = nullptr);
    GVariant* property(const std::string& name) const;
    void method(const std::string& name, GVariant* args, GDBusMethodInvocation* invocation);

    GDBusConnection* bus_;
    std::string id_;
    std::string tooltip_;
    GVariant* pixmaps_ = nullptr;  // a(iiay), floating reference sunk
    Handlers handlers_;
    std::string bus_name_;
    guint object_id_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    bool name_owned_ = false;
    std::string watcher_owner_;     // unique name of the present watcher, empty when none
    std::string registered_with_;   // the watcher that accepted the item
    bool registered_ = false;
    GCancellable* cancellable_ = nullptr;
    _DbusmenuServer* menu_server_ = nullptr;
    _DbusmenuMenuitem* menu_root_ = nullptr;
};

}  // namespace norvane::platform::gtk
