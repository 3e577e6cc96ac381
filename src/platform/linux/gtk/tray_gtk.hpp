#pragma once
// The tray icon on GTK: a status icon in the notification area (XEmbed tray on X11).

#include <gtk/gtk.h>

#include <mutex>

#include "platform/tray.hpp"

namespace norvane::platform::gtk {

class GtkTray : public TrayIcon {
public:
    // On the main thread. `image` may be null (no picture until one is set).
    GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip);
    ~GtkTray() override;

    std::string id() const override { return id_; }
    Result<> set_menu(const std::vector<TrayMenuItem>& items) override;
    void on_menu_event(std::function<void(const std::string&)> handler) override;
    void on_icon_event(std::function<void(const TrayEvent&)> handler) override;
    Result<> set_icon_from_file(const std::filesystem::path& file) override;
    Result<> set_tooltip(std::string_view text) override;
    std::string tooltip() const override;

private:
    void menu_activated(const std::string& item_id);
    void icon_event(const TrayEvent& event);

    std::string id_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    mutable std::mutex mutex_;
    std::string tooltip_;
    std::function<void(const std::string&)> menu_handler_;
    std::function<void(const TrayEvent&)> icon_handler_;
};

}  // namespace norvane::platform::gtk
