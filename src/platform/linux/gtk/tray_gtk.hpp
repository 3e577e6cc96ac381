#pragma once
// The tray icon on GTK: a StatusNotifierItem while the session has a StatusNotifierWatcher,
// else a GtkStatusIcon in the X11 tray. The watcher is followed for the whole run: a panel
// that starts after the program (or restarts) gets the item as soon as its watcher appears.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <mutex>

#include "platform/linux/gtk/status_notifier_item.hpp"
#include "platform/tray.hpp"

namespace norvane::platform::gtk {

class GtkTray : public TrayIcon {
public:
    // On the main thread. `image` may be null (no picture until one is set). Without a session
    // bus there is only the X11 icon.
    GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip, GDBusConnection* bus);
    ~GtkTray() override;

    std::string id() const override { return id_; }
    Result<> set_menu(const std::vector<TrayMenuItem>& items) override;
    void on_menu_event(std::function<void(const std::string&)> handler) override;
    void on_icon_event(std::function<void(const TrayEvent&)> handler) override;
    Result<> set_icon_from_file(const std::filesystem::path& file) override;
    Result<> set_tooltip(std::string_view text) override;
    std::string tooltip() const override;
    bool shown() const override;

private:
    // All below on the main thread.
    void host_changed(bool item_registered);
    void use_status_icon();
    GtkWidget* build_menu() const;
    void popup_menu_at(int x, int y);
    void menu_activated(const std::string& item_id);
    void icon_event(const TrayEvent& event);

    std::string id_;
    GdkPixbuf* image_ = nullptr;  // the picture shown now
    std::vector<TrayMenuItem> items_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;  // the GTK menu: the X11 icon's, and the item's when a host asks for it
    std::unique_ptr<StatusNotifierItem> item_;
    mutable std::mutex mutex_;
    std::string tooltip_;
    std::function<void(const std::string&)> menu_handler_;
    std::function<void(const TrayEvent&)> icon_handler_;
};

}  // namespace norvane::platform::gtk
