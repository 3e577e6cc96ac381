/*
 * Removes the WebKit inspector-server variables from this process's environment and reports which
 * ones it removed.
 */
#include "platform/linux/gtk/inspector_env.hpp"

#include <cstdlib>

namespace norvane::platform::gtk {

std::vector<std::string> clear_inspector_server_variables() {
    std::vector<std::string> cleared;
    for (const char* name : kInspectorServerVariables) {
        // An unset variable is skipped, so the result names only the variables actually removed,
        // and it is empty when none were set.
        if (!std::getenv(name)) continue;
        ::unsetenv(name);
        cleared.emplace_back(name);
    }
    return cleared;
}

}  // namespace norvane::platform::gtk
