#pragma once
// WebKit opens an unauthenticated inspector server (a remote one, or an HTTP one) when
// WEBKIT_INSPECTOR_SERVER or WEBKIT_INSPECTOR_HTTP_SERVER is set: any local process could then
// read and drive the pages, and through their bridge the program. Only a test-automation start
// keeps them.

#include <string>
#include <vector>

namespace norvane::platform::gtk {

inline constexpr const char* kInspectorServerVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Removes those of the variables that are set from the environment and returns their names.
// Call before any other thread runs and before WebKit starts.
std::vector<std::string> clear_inspector_server_variables();

}  // namespace norvane::platform::gtk
