#include "platform/linux/gtk/tray_gtk.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "core/console.hpp"
#include "runtime/main_thread.hpp"

// GtkStatusIcon is the GTK 3 tray icon; it is deprecated in favour of desktop-specific
// indicators but is what works on a plain X11 tray.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace norvane::platform::gtk {

GtkTray::GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip,
                 std::optional<std::filesystem::path> indicator_dir)
    : id_(std::move(id)), tooltip_(tooltip) {
    if (indicator_dir) {
        std::string icon_path;
        GError* error = nullptr;
        const auto file = *indicator_dir / "tray-icon.png";
        if (image && gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr))
            icon_path = file.string();
        else if (error)
            console_error(std::string("⚠️  Cannot write the tray picture: ") + error->message);
        g_clear_error(&error);
        auto* ind = app_indicator_new(id_.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS);
        app_indicator_set_title(ind, tooltip.c_str());
        // An item without a menu is not shown.
        menu_ = gtk_menu_new();
        app_indicator_set_menu(ind, GTK_MENU(menu_));
        app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
        indicator_ = ind;
        return;
    }
    icon_ = image ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    gtk_status_icon_set_title(icon_, "Norvane");
    gtk_status_icon_set_visible(icon_, TRUE);
    // A right click opens the menu; a left click opens nothing.
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         auto* tray = static_cast<GtkTray*>(self);
                         if (tray->menu_) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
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

GtkTray::~GtkTray() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) gtk_widget_destroy(menu_);
    if (icon_) g_object_unref(icon_);
}

Result<> GtkTray::set_menu(const std::vector<TrayMenuItem>& items) {
    return rt::call_on_main([&]() -> Result<> {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : items) {
            GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(mi), "norvane-item-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "norvane-item-id"));
                                 static_cast<GtkTray*>(self)->menu_activated(id ? id : "");
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
        }
        gtk_widget_show_all(menu);
        if (indicator_) app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
        if (menu_) gtk_widget_destroy(menu_);
        menu_ = menu;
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
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &error);   // decoding needs no main thread
    if (!pb) {
        std::string text = error ? error->message : "cannot decode the image";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    rt::call_on_main([&] {
        if (indicator_)
            app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), file.c_str(), "Norvane");
        else
            gtk_status_icon_set_from_pixbuf(icon_, pb);
    });
    g_object_unref(pb);
    return {};
}

Result<> GtkTray::set_tooltip(std::string_view text) {
    std::string t(text);
    rt::call_on_main([&] {
        if (indicator_)
            app_indicator_set_title(static_cast<AppIndicator*>(indicator_), t.c_str());
        else
            gtk_status_icon_set_tooltip_text(icon_, t.c_str());
    });
    std::lock_guard lock(mutex_);
    tooltip_ = std::move(t);
    return {};
}

std::string GtkTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

}  // namespace norvane::platform::gtk
