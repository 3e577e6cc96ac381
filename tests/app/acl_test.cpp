/*
 * Checks check_access against a table of command names, windows and page origins. Own commands
 * pass from any window when the page is local. Granted framework operations pass only from the
 * window "main" with a local page. Every other request is refused with one fixed sentence.
 */
#include <gtest/gtest.h>

#include "app/acl.hpp"

namespace norvane::app {
namespace {

TEST(Acl, DecisionTable) {
    // Each row is a command name, a window label, whether the page is local (false stands for a
    // page of another origin), and the expected verdict.
    struct Case {
        std::string name, window;
        bool local;
        bool allowed;
    } cases[] = {
        // own commands: every window, whatever the page
        {"get_settings", "main", true, true},
        {"accept_call", "notification_abc", true, true},
        {"logout", "notification_abc", true, true},
        {"get_setting", "notification_abc", true, true},  // unknown names are the dispatcher's business
        {"get_settings", "main", false, false},           // a page of another origin reaches nothing
        {"open_url", "notification_abc", false, false},
        // granted framework operations: main window, local page only
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|emit", "main", true, true},
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:window|set_focus", "main", true, true},
        {"plugin:autostart|is_enabled", "main", true, true},
        {"plugin:event|listen", "main", false, false},
        {"plugin:event|listen", "notification_abc", true, false},
        {"plugin:window|show", "notification_abc", true, false},
        {"plugin:event|listen", "main2", true, false},
        {"plugin:event|listen", "Main", true, false},
        // operations no grant names
        {"plugin:window|maximize", "main", true, false},
        {"plugin:notification|notify", "main", true, false},
        {"plugin:deep-link|get_current", "main", true, false},
        {"plugin:shell|open", "main", true, false},
    };
    // The "main2" and "Main" rows show that the window label must equal "main" exactly, case
    // included.
    for (const auto& c : cases) {
        // One test walks every row, so the trace names the failing row's command, window and
        // origin.
        SCOPED_TRACE(c.name + " in " + c.window + (c.local ? " (local)" : " (remote)"));
        auto r = check_access(c.name, CallOrigin{c.window, c.local});
        EXPECT_EQ(r.has_value(), c.allowed);
        if (!c.allowed) {
            // A refusal names the command in a fixed sentence, e.g. plugin:shell|open gives
            // "Command plugin:shell|open not allowed by ACL".
            EXPECT_EQ(r.error(), "Command " + c.name + " not allowed by ACL");
        }
    }
}

}  // namespace
}  // namespace norvane::app
