/*
 * Publishes the tray icon as a StatusNotifierItem on the session bus. The item object at
 * /StatusNotifierItem answers the host's property reads and click methods, and a dbusmenu server
 * at /MenuBar carries its menu. The constructor registers the object, owns a bus name unique
 * within the process and watches the watcher's name. try_register sends RegisterStatusNotifierItem
 * only when the name is owned and a watcher is present, and only once per watcher owner; every
 * change of reachability ends in set_registered, which informs handlers_.host_changed. The setters
 * replace the cached tooltip, pixmaps or menu root and emit the signals that make hosts read the
 * properties again.
 */
#include "platform/linux/gtk/status_notifier_item.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "core/console.hpp"

namespace norvane::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Key under which each dbusmenu item keeps its own copy of the TrayMenuItem id, read back when the
// item is activated.
constexpr const char* kItemIdKey = "norvane-item-id";

// Introspection data for the item's interface; GDBus checks incoming calls and property reads
// against it.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
    // Parsed once on first use and kept for the life of the process; the XML holds exactly one
    // interface, hence interfaces[0].
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node->interfaces[0];
}

// An empty a(iiay) for pictures the item never has; each call returns a new floating value.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The item's pictures travel as ARGB32 in network byte order.
GVariant* pixmaps_of(GdkPixbuf* image) {
    // Only 8-bit RGB pixbufs are converted; any other format, or no image, becomes an empty pixmap
    // list.
    if (!image || gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(image) != 8)
        return no_pixmaps();
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const bool alpha = gdk_pixbuf_get_has_alpha(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    // 4 bytes per pixel, so 22x22 gives 1936 bytes; the source's rowstride padding is not copied.
    auto* argb = static_cast<guchar*>(g_malloc(static_cast<gsize>(width) * height * 4));
    guchar* out = argb;
    for (int y = 0; y < height; ++y) {
        const guchar* p = pixels + static_cast<gsize>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels) {
            *out++ = alpha ? p[3] : 0xff;
            *out++ = p[0];
            *out++ = p[1];
            *out++ = p[2];
        }
    }
    // The variant takes over argb and frees it with g_free when the variant is released.
    GVariant* data = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, static_cast<gsize>(width) * height * 4,
                                             TRUE, g_free, argb);
    GVariant* one = g_variant_new("(ii@ay)", width, height, data);
    // A one-entry array; the @ay format passes the data variant in as it is.
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string id, GdkPixbuf* image, std::string tooltip,
                                       Handlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), id_(std::move(id)), tooltip_(std::move(tooltip)),
      pixmaps_(g_variant_ref_sink(pixmaps_of(image))), handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {
    // Numbers the items within this process so that two items never ask for the same bus name: pid
    // 4242 yields ...-4242-1, then ...-4242-2.
    static std::atomic<int> count{0};
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);

    // Static because GDBus keeps the pointer while the object is registered. Calls and reads reach
    // this item through the user data; no setter is given because every property is read-only.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* args,
            GDBusMethodInvocation* invocation,
            gpointer self) { static_cast<StatusNotifierItem*>(self)->method(name, args, invocation); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer self) -> GVariant* { return static_cast<StatusNotifierItem*>(self)->property(name); },
        nullptr,
        {}};
    GError* error = nullptr;
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &vtable, this, nullptr, &error);
    if (!object_id_) {
        console_error(std::string("⚠️  Cannot serve the tray icon: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return;  // never registers: the X11 icon stays
    }

    // menu_root_ also tells set_menu whether the object was registered; set_menu does nothing
    // without it.
    menu_root_ = dbusmenu_menuitem_new();
    menu_server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server_, menu_root_);

    // DO_NOT_QUEUE: if the name cannot be taken at once, the lost callback runs instead of the
    // request waiting in line.
    own_id_ = g_bus_own_name_on_connection(
        bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            // An owned name is one of the two conditions try_register waits for.
            item->name_owned_ = true;
            item->try_register();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
            // Without its name the item is unreachable: the watcher drops it.
            auto* item = static_cast<StatusNotifierItem*>(self);
            item->name_owned_ = false;
            // Clearing registered_with_ lets try_register register again once the name is owned
            // again.
            item->registered_with_.clear();
            item->set_registered(false);
        },
        this, nullptr);
    // The tray host may start, stop or restart at any time (a panel started after a login
    // start): follow its watcher.
    watch_id_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
            // The watcher's owner name is stored, and try_register sends its call straight to that
            // owner.
            static_cast<StatusNotifierItem*>(self)->watcher_appeared(owner);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierItem*>(self)->watcher_vanished(); },
        this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Cancelling first makes a pending registration callback see G_IO_ERROR_CANCELLED and return
    // without touching this object.
    g_cancellable_cancel(cancellable_);
    // Unwatching and unowning stop the name callbacks, which carry this as their user data.
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) g_object_unref(menu_root_);
    g_object_unref(cancellable_);
    g_variant_unref(pixmaps_);
    g_object_unref(bus_);
}

void StatusNotifierItem::watcher_appeared(const std::string& owner) {
    // A new owner differs from registered_with_, so a restarted host gets the item registered
    // again.
    watcher_owner_ = owner;
    try_register();
}

void StatusNotifierItem::watcher_vanished() {
    // Clearing both names makes the next watcher look new to try_register.
    watcher_owner_.clear();
    registered_with_.clear();
    set_registered(false);
}

void StatusNotifierItem::try_register() {
    // Skips a second registration with the same watcher, for example when the name-acquired and
    // watcher-appeared callbacks both call in.
    if (!name_owned_ || watcher_owner_.empty() || registered_with_ == watcher_owner_) return;
    // Set before the answer arrives, so calls made while it is pending send nothing more.
    registered_with_ = watcher_owner_;
    // Asynchronous call with the bus default timeout (-1); the answer comes back on the main
    // context.
    g_dbus_connection_call(
        bus_, watcher_owner_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);  // the item is gone
                return;
            }
            // A reply or any other error goes to the item, which is still alive, since
            // cancellation happens only in its destructor.
            static_cast<StatusNotifierItem*>(self)->registration_answered(reply, error);
        },
        this);
}

void StatusNotifierItem::registration_answered(GVariant* reply, GError* error) {
    if (reply) {
        g_variant_unref(reply);
        // A watcher that left meanwhile has dropped the item already.
        if (!watcher_owner_.empty() && registered_with_ == watcher_owner_) set_registered(true);
        return;
    }
    console_error(std::string("⚠️  The tray host refused the tray icon: ") + (error ? error->message : "no answer"));
    g_clear_error(&error);
    // A refusal leaves registered_with_ set, so the same watcher is not asked again until it
    // changes or leaves.
    set_registered(false);
}

// Told every time, also when nothing changed: the tray puts up its X11 icon on the first
// "no host" (the watch reports a missing watcher once at start).
void StatusNotifierItem::set_registered(bool registered) {
    registered_ = registered;
    if (handlers_.host_changed) handlers_.host_changed(registered);
}

void StatusNotifierItem::set_menu(const std::vector<TrayMenuItem>& items) {
    // There is no menu server when the object could not be registered.
    if (!menu_root_) return;
    // A new root is built each time and handed to the server whole.
    auto* root = dbusmenu_menuitem_new();
    for (const auto& entry : items) {
        auto* item = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        // The id is copied onto the item and freed with it, so the items vector does not need to
        // outlive the menu.
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer self) {
                             const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
                             auto* sni = static_cast<StatusNotifierItem*>(self);
                             // An item without the id key reports an empty id.
                             if (sni->handlers_.menu) sni->handlers_.menu(id ? id : "");
                         }),
                         this);
        dbusmenu_menuitem_child_append(root, item);
        // The root now holds the item, so the local reference is dropped.
        g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server_, root);
    // The old root is released only after set_root, so the server never points at a freed root.
    g_object_unref(menu_root_);
    menu_root_ = root;
}

void StatusNotifierItem::set_image(GdkPixbuf* image) {
    g_variant_unref(pixmaps_);
    // ref_sink takes ownership of the floating array from pixmaps_of, as the constructor does.
    pixmaps_ = g_variant_ref_sink(pixmaps_of(image));
    emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
    tooltip_ = text;
    // Hosts that show no tooltips show the title: it says the same.
    emit("NewTitle");
    emit("NewToolTip");
}

void StatusNotifierItem::emit(const char* signal, GVariant* args) {
    // Without a registered object there is nothing for hosts to read, so the signal is dropped.
    if (!object_id_) return;
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
}

GVariant* StatusNotifierItem::property(const std::string& name) const {
    // Each branch returns a new value; IconPixmap instead returns one more reference to the cached
    // array.
    if (name == "Category") return g_variant_new_string("Communications");
    if (name == "Id") return g_variant_new_string(id_.c_str());
    if (name == "Title") return g_variant_new_string(tooltip_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return g_variant_ref(pixmaps_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    // The tooltip is (icon name, icon pixmaps, title, text): no icon, the tooltip as title and an
    // empty text.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip_.c_str(), "");
    // The menu opens on a right click only: a left click activates.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names and the theme path: pictures go as pixmaps
}

void StatusNotifierItem::method(const std::string& name, GVariant* args, GDBusMethodInvocation* invocation) {
    // Answered first: the handlers may open a menu and wait in it.
    if (name == "ContextMenu") {
        gint x = 0, y = 0;
        g_variant_get(args, "(ii)", &x, &y);
        // The reply carries no values; x and y are the host's click position, passed on to the
        // handler.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (handlers_.context_menu) handlers_.context_menu(x, y);
    } else if (name == "Activate" || name == "SecondaryActivate") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Both kinds of click run the same handler.
        if (handlers_.activate) handlers_.activate();
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to scroll
    }
}

}  // namespace norvane::platform::gtk
