#include "app/acl.hpp"

#include <algorithm>
#include <string>

namespace norvane::app {
namespace {

struct Grant {
    std::string_view command;
    std::string_view window;  // matches the window label exactly
};

// Every grant is for the main window; "listen" and "emit" are granted twice (once by the
// component's default set, once by name), which changes nothing.
constexpr Grant grants[] = {
    {"plugin:autostart|enable", "main"},
    {"plugin:autostart|disable", "main"},
    {"plugin:autostart|is_enabled", "main"},
    {"plugin:event|emit", "main"},
    {"plugin:event|emit_to", "main"},
    {"plugin:event|listen", "main"},
    {"plugin:event|unlisten", "main"},
    {"plugin:event|emit", "main"},
    {"plugin:event|listen", "main"},
    {"plugin:window|available_monitors", "main"},
    {"plugin:window|current_monitor", "main"},
    {"plugin:window|cursor_position", "main"},
    {"plugin:window|get_all_windows", "main"},
    {"plugin:window|inner_position", "main"},
    {"plugin:window|inner_size", "main"},
    {"plugin:window|internal_toggle_maximize", "main"},
    {"plugin:window|is_always_on_top", "main"},
    {"plugin:window|is_closable", "main"},
    {"plugin:window|is_decorated", "main"},
    {"plugin:window|is_enabled", "main"},
    {"plugin:window|is_focused", "main"},
    {"plugin:window|is_fullscreen", "main"},
    {"plugin:window|is_maximizable", "main"},
    {"plugin:window|is_maximized", "main"},
    {"plugin:window|is_minimizable", "main"},
    {"plugin:window|is_minimized", "main"},
    {"plugin:window|is_resizable", "main"},
    {"plugin:window|is_visible", "main"},
    {"plugin:window|monitor_from_point", "main"},
    {"plugin:window|outer_position", "main"},
    {"plugin:window|outer_size", "main"},
    {"plugin:window|primary_monitor", "main"},
    {"plugin:window|scale_factor", "main"},
    {"plugin:window|theme", "main"},
    {"plugin:window|title", "main"},
    {"plugin:window|center", "main"},
    {"plugin:window|close", "main"},
    {"plugin:window|create", "main"},
    {"plugin:window|hide", "main"},
    {"plugin:window|show", "main"},
    {"plugin:window|set_always_on_top", "main"},
    {"plugin:window|set_focus", "main"},
    {"plugin:window|set_position", "main"},
    {"plugin:window|set_size", "main"},
    {"plugin:window|set_title", "main"},
};

}  // namespace

Result<> check_access(std::string_view name, const CallOrigin& origin) {
    // Own commands run in every window, but only for the program's own pages: navigation
    // elsewhere is refused anyway, and a foreign page must never reach native commands.
    if (!name.starts_with("plugin:")) {
        if (origin.local_page) return {};
        return fail("Command " + std::string(name) + " not allowed by ACL");
    }
    // The denied table is empty; a grant matches the window label and a local page only.
    if (origin.local_page && std::ranges::any_of(grants, [&](const Grant& g) {
            return g.command == name && g.window == origin.window_label;
        }))
        return {};
    return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace norvane::app
