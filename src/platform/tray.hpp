#pragma once
// The notification-area icon: menu, tooltip, image and its pointer events. Methods may be
// called from any thread; the GTK implementation carries them out on the main thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.hpp"

namespace norvane::platform {

struct TrayMenuItem {
    std::string id;
    std::string label;
};

// Activate: a tray host's request to bring the program up (a StatusNotifierItem host sends it
// for a left click, some for a double click; it carries no click count).
enum class TrayEventKind { Click, DoubleClick, Activate };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::Click;
    int button = 1;  // 1 left, 2 middle, 3 right
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::string id() const = 0;
    // Replaces the menu shown on a right click.
    virtual Result<> set_menu(const std::vector<TrayMenuItem>& items) = 0;
    virtual void on_menu_event(std::function<void(const std::string& item_id)> handler) = 0;
    virtual void on_icon_event(std::function<void(const TrayEvent&)> handler) = 0;
    // Reads and decodes an image file and shows it; the error is the cause.
    virtual Result<> set_icon_from_file(const std::filesystem::path& file) = 0;
    virtual Result<> set_tooltip(std::string_view text) = 0;
    virtual std::string tooltip() const = 0;
    // Whether a tray host shows the icon now (it can change while the program runs).
    virtual bool shown() const = 0;
};

}  // namespace norvane::platform
