#pragma once
// Access check of every call a page makes over the command bridge. The program's own
// commands are open to every window; framework operations ("plugin:<component>|<operation>")
// only where a grant names the calling window. Pages from any other origin may call nothing.

#include <string_view>

#include "core/result.hpp"

namespace norvane::app {

struct CallOrigin {
    std::string_view window_label;
    bool local_page = false;  // the page was served from the embedded assets
};

// Success when the call may run; else "Command <name> not allowed by ACL".
Result<> check_access(std::string_view name, const CallOrigin& origin);

}  // namespace norvane::app
