#pragma once
// The tray icon on GTK: a StatusNotifierItem (through libayatana-appindicator) when the
// session has a StatusNotifierWatcher, else a GtkStatusIcon in the X11 tray. Items have a menu
// and a title but no tooltip or clicks of their own: the title carries the tooltip text.

#include <gtk/gtk.h>

#include <mutex>
#include <optional>

#include "platform/tray.hpp"

namespace norvane::platform::gtk {

class GtkTray : public TrayIcon {
public:
    // On the main thread. `image` may be null (no picture until one is set). With
    // `indicator_dir` set the tray is a StatusNotifierItem whose built-in picture is written
    // there (such items take pictures by file name).
    GtkTray(std::string id, GdkPixbuf* image, const std::string& tooltip,
            std::optional<std::filesystem::path> indicator_dir = std::nullopt);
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
    void* indicator_ = nullptr;   // AppIndicator*
    GtkWidget* menu_ = nullptr;
    mutable std::mutex mutex_;
    std::string tooltip_;
    std::function<void(const std::string&)> menu_handler_;
    std::function<void(const TrayEvent&)> icon_handler_;
};

}  // namespace norvane::platform::gtk
