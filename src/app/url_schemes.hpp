#pragma once
// This program as the user's handler of its own link schemes (the platform's registration).

#include "core/result.hpp"
#include "platform/url_schemes.hpp"

namespace norvane::app {

// The program's own entry for the current user (XDG folders, the running program).
Result<platform::UrlSchemeTarget> default_url_scheme_target();

}  // namespace norvane::app
