#include "platform/linux/gtk/tray_gtk.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "core/console.hpp"
#include "runtime/main_thread.hpp"

// GtkStatusIcon is the GTK 3 tray icon; it is deprecated in favour of desktop-specific
// indicators but is what works on a plain X11 tray.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace norvane::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

bool watcher_present(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
    return has_owner;
}

}  // namespace

GtkTray::GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip, GDBusConnection* bus,
                 std::optional<std::filesystem::path> indicator_dir)
    : id_(std::move(id)), image_(image ? GDK_PIXBUF(g_object_ref(image)) : nullptr),
      indicator_dir_(std::move(indicator_dir)), tooltip_(tooltip) {
    if (!bus || !indicator_dir_) {
        use_status_icon();
        return;
    }
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    if (watcher_present(bus_))
        use_indicator();
    else
        use_status_icon();
    // The tray host may start, stop or restart at any time (a panel started after a login
    // start): follow its watcher.
    watch_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<GtkTray*>(self)->use_indicator();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<GtkTray*>(self)->use_status_icon(); }, this,
        nullptr);
}

GtkTray::~GtkTray() {
    if (watch_) g_bus_unwatch_name(watch_);
    if (indicator_) g_object_unref(indicator_);
    if (indicator_menu_) gtk_widget_destroy(indicator_menu_);
    if (icon_menu_) gtk_widget_destroy(icon_menu_);
    if (icon_) g_object_unref(icon_);
    if (image_) g_object_unref(image_);
    if (bus_) g_object_unref(bus_);
}

void GtkTray::use_indicator() {
    if (indicator_ || !indicator_dir_) return;
    if (indicator_icon_.empty() && image_) {
        GError* error = nullptr;
        const auto file = *indicator_dir_ / "tray-icon.png";
        if (gdk_pixbuf_save(image_, file.c_str(), "png", &error, nullptr))
            indicator_icon_ = file.string();
        else if (error)
            console_error(std::string("⚠️  Cannot write the tray picture: ") + error->message);
        g_clear_error(&error);
    }
    auto* ind = app_indicator_new(id_.c_str(), indicator_icon_.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    app_indicator_set_title(ind, tooltip().c_str());
    // An item without a menu is not shown. The item gets a menu of its own: the status
    // icon's may outlive it.
    indicator_menu_ = build_menu();
    app_indicator_set_menu(ind, GTK_MENU(indicator_menu_));
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = ind;
    if (icon_) gtk_status_icon_set_visible(icon_, FALSE);
}

void GtkTray::use_status_icon() {
    if (indicator_) {
        // Gone at once, before the indicator library puts up a status icon of its own.
        g_object_unref(indicator_);
        indicator_ = nullptr;
        gtk_widget_destroy(indicator_menu_);
        indicator_menu_ = nullptr;
    }
    if (!icon_) {
        icon_ = image_ ? gtk_status_icon_new_from_pixbuf(image_) : gtk_status_icon_new();
        gtk_status_icon_set_title(icon_, "Norvane");
        icon_menu_ = build_menu();
        // A right click opens the menu; a left click opens nothing.
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                             auto* tray = static_cast<GtkTray*>(self);
                             if (tray->icon_menu_) gtk_menu_popup_at_pointer(GTK_MENU(tray->icon_menu_), nullptr);
                         }),
                         this);
        g_signal_connect(icon_, "button-press-event",
                         G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* ev, gpointer self) -> gboolean {
                             auto* tray = static_cast<GtkTray*>(self);
                             if (ev->type == GDK_2BUTTON_PRESS)
                                 tray->icon_event({TrayEventKind::DoubleClick, static_cast<int>(ev->button)});
                             else if (ev->type == GDK_BUTTON_PRESS)
                                 tray->icon_event({TrayEventKind::Click, static_cast<int>(ev->button)});
                             return FALSE;
                         }),
                         this);
    }
    gtk_status_icon_set_tooltip_text(icon_, tooltip().c_str());
    gtk_status_icon_set_visible(icon_, TRUE);
}

GtkWidget* GtkTray::build_menu() const {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items_) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
        g_object_set_data_full(G_OBJECT(mi), "norvane-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                             const char* id =
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "norvane-item-id"));
                             static_cast<GtkTray*>(self)->menu_activated(id ? id : "");
                         }),
                         const_cast<GtkTray*>(this));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    return menu;
}

Result<> GtkTray::set_menu(const std::vector<TrayMenuItem>& items) {
    return rt::call_on_main([&]() -> Result<> {
        items_ = items;
        if (icon_) {
            if (icon_menu_) gtk_widget_destroy(icon_menu_);
            icon_menu_ = build_menu();
        }
        if (indicator_) {
            GtkWidget* menu = build_menu();
            app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
            if (indicator_menu_) gtk_widget_destroy(indicator_menu_);
            indicator_menu_ = menu;
        }
        return {};
    });
}

void GtkTray::on_menu_event(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

void GtkTray::on_icon_event(std::function<void(const TrayEvent&)> handler) {
    std::lock_guard lock(mutex_);
    icon_handler_ = std::move(handler);
}

void GtkTray::menu_activated(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    if (handler) handler(item_id);
}

void GtkTray::icon_event(const TrayEvent& event) {
    std::function<void(const TrayEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = icon_handler_;
    }
    if (handler) handler(event);
}

Result<> GtkTray::set_icon_from_file(const std::filesystem::path& file) {
    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &error);  // decoding needs no main thread
    if (!pb) {
        std::string text = error ? error->message : "cannot decode the image";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    // Kept for whichever of the two shows the icon later.
    rt::call_on_main([&] {
        if (image_) g_object_unref(image_);
        image_ = pb;
        indicator_icon_ = file.string();
        if (indicator_) app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), file.c_str(), "Norvane");
        if (icon_) gtk_status_icon_set_from_pixbuf(icon_, pb);
    });
    return {};
}

Result<> GtkTray::set_tooltip(std::string_view text) {
    std::string t(text);
    {
        std::lock_guard lock(mutex_);
        tooltip_ = t;
    }
    rt::call_on_main([&] {
        if (indicator_) app_indicator_set_title(static_cast<AppIndicator*>(indicator_), t.c_str());
        if (icon_) gtk_status_icon_set_tooltip_text(icon_, t.c_str());
    });
    return {};
}

std::string GtkTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

bool GtkTray::shown() const {
    return rt::call_on_main([&] {
        return indicator_ != nullptr ||
               (icon_ && gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_));
    });
}

}  // namespace norvane::platform::gtk
