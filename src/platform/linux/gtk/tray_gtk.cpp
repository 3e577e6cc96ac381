/*
 * Shows the tray icon either as a StatusNotifierItem, when a session bus is given, or as a
 * GtkStatusIcon in the X11 tray, and switches between the two as the item's watcher takes or drops
 * it. One GTK menu, rebuilt from items_ on each set_menu, serves the X11 icon and any host that
 * asks the item to open its menu. The menu and icon handlers are stored under mutex_, so any
 * thread may set them; events from either icon copy the handler under the lock and call it
 * outside. Public setters hand their GTK work to the main thread through rt::call_on_main.
 */
#include "platform/linux/gtk/tray_gtk.hpp"

#include "runtime/main_thread.hpp"

// GtkStatusIcon is the GTK 3 tray icon; it is deprecated in favour of desktop-specific
// indicators but is what works on a plain X11 tray.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace norvane::platform::gtk {

GtkTray::GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip, GDBusConnection* bus)
    : id_(std::move(id)), image_(image ? GDK_PIXBUF(g_object_ref(image)) : nullptr), tooltip_(tooltip) {
    // items_ is still empty here, so the menu starts with no entries until set_menu fills it.
    menu_ = build_menu();
    if (!bus) {
        use_status_icon();
        return;
    }
    // These handlers capture this, so the item must not outlive the tray.
    StatusNotifierItem::Handlers handlers{
        .activate = [this] { icon_event({TrayEventKind::Activate, 1}); },
        .context_menu = [this](int x, int y) { popup_menu_at(x, y); },
        .menu = [this](const std::string& item_id) { menu_activated(item_id); },
        .host_changed = [this](bool registered) { host_changed(registered); },
    };
    item_ = std::make_unique<StatusNotifierItem>(bus, id_, image_, tooltip_, std::move(handlers));
    // Until the watch has answered nothing is shown, so a session with a tray host never
    // flashes an X11 icon first.
    if (!item_->serving()) use_status_icon();
}

// item_ is released first, before the menu, icon and image that its handlers reach.
GtkTray::~GtkTray() {
    item_.reset();
    if (menu_) gtk_widget_destroy(menu_);
    if (icon_) g_object_unref(icon_);
    if (image_) g_object_unref(image_);
}

// On registration an existing X11 icon is only hidden, not destroyed, so a watcher that later
// vanishes brings the same icon back through use_status_icon.
void GtkTray::host_changed(bool item_registered) {
    if (!item_registered)
        use_status_icon();
    else if (icon_)
        gtk_status_icon_set_visible(icon_, FALSE);
}

void GtkTray::use_status_icon() {
    // The icon and its signal connections are made once; later calls only show it again.
    if (!icon_) {
        icon_ = image_ ? gtk_status_icon_new_from_pixbuf(image_) : gtk_status_icon_new();
        gtk_status_icon_set_title(icon_, "Norvane");
        // A right click opens the menu; a left click opens nothing.
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                             auto* tray = static_cast<GtkTray*>(self);
                             gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
                         }),
                         this);
        g_signal_connect(icon_, "button-press-event",
                         G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* ev, gpointer self) -> gboolean {
                             auto* tray = static_cast<GtkTray*>(self);
                             // GDK sends a press for each click before the double-press, so a
                             // double click reaches the handler as Click, Click, then DoubleClick.
                             if (ev->type == GDK_2BUTTON_PRESS)
                                 tray->icon_event({TrayEventKind::DoubleClick, static_cast<int>(ev->button)});
                             else if (ev->type == GDK_BUTTON_PRESS)
                                 tray->icon_event({TrayEventKind::Click, static_cast<int>(ev->button)});
                             // Returning FALSE lets the press go on to other handlers.
                             return FALSE;
                         }),
                         this);
    }
    // Set on every show because the icon may be created or shown again after the last set_tooltip.
    gtk_status_icon_set_tooltip_text(icon_, tooltip().c_str());
    gtk_status_icon_set_visible(icon_, TRUE);
}

GtkWidget* GtkTray::build_menu() const {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items_) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
        // The widget owns the copied id, and g_free releases it with the widget.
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

// A host that draws no menu of its own asks the item to open it where the user clicked (0,0:
// where the pointer is).
void GtkTray::popup_menu_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    if (!display || !root) return;
    // A host that sends (0,0) gets the menu at the pointer; one that sends (640,20) gets the
    // menu's top-left corner at (640,20). A real click at exactly (0,0) is also read as unknown.
    if (x == 0 && y == 0)
        if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display)))
            gdk_device_get_position(pointer, nullptr, &x, &y);
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

Result<> GtkTray::set_menu(const std::vector<TrayMenuItem>& items) {
    // call_on_main returns the lambda's result, so it waits for the main thread; that is why items
    // can be captured by reference.
    return rt::call_on_main([&]() -> Result<> {
        items_ = items;
        // The old menu is destroyed and a new one built, so the X11 icon and the item show the
        // same list.
        if (menu_) gtk_widget_destroy(menu_);
        menu_ = build_menu();
        if (item_) item_->set_menu(items_);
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
    // The handler is copied under the lock and called outside it, so a handler that calls
    // on_menu_event does not block on the non-recursive mutex.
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
    // A failed decode returns early without touching image_, so the current picture stays.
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
        if (item_) item_->set_image(pb);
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
        if (item_) item_->set_tooltip(t);
        if (icon_) gtk_status_icon_set_tooltip_text(icon_, t.c_str());
    });
    return {};
}

std::string GtkTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

bool GtkTray::shown() const {
    // A visible icon that is not embedded has no X11 tray to sit in, so it does not count as
    // shown.
    return rt::call_on_main([&] {
        return (item_ && item_->registered()) ||
               (icon_ && gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_));
    });
}

}  // namespace norvane::platform::gtk
