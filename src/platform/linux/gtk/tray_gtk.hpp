#pragma once
// The tray icon on GTK: a StatusNotifierItem (through libayatana-appindicator) while the
// session has a StatusNotifierWatcher, else a GtkStatusIcon in the X11 tray. The watcher is
// followed for the whole run: a panel that starts after the program (or restarts) gets the
// item as soon as its watcher appears. Items have a menu and a title but no tooltip or clicks
// of their own: the title carries the tooltip text.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/tray.hpp"

namespace norvane::platform::gtk {

class GtkTray : public TrayIcon {
public:
    // On the main thread. `image` may be null (no picture until one is set). With a session
    // bus the watcher is followed; the item's pictures are written to `indicator_dir`
    // (such items take pictures by file name).
    GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip, GDBusConnection* bus,
            std::optional<std::filesystem::path> indicator_dir);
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
    void use_indicator();
    void use_status_icon();
    GtkWidget* build_menu() const;
    void menu_activated(const std::string& item_id);
    void icon_event(const TrayEvent& event);

    std::string id_;
    GdkPixbuf* image_ = nullptr;  // the picture shown now
    std::optional<std::filesystem::path> indicator_dir_;
    std::string indicator_icon_;  // its file, for the item
    std::vector<TrayMenuItem> items_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* icon_menu_ = nullptr;
    void* indicator_ = nullptr;  // AppIndicator*
    GtkWidget* indicator_menu_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint watch_ = 0;
    mutable std::mutex mutex_;
    std::string tooltip_;
    std::function<void(const std::string&)> menu_handler_;
    std::function<void(const TrayEvent&)> icon_handler_;
};

}  // namespace norvane::platform::gtk
