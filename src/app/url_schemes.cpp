/*
 * Builds the current user's link-scheme handler entry from the running program's path, a desktop
 * file named after the configured identifier, and the product name. It fails when the program path
 * cannot be found.
 */
#include "app/url_schemes.hpp"

#include <string>

#include "app/config.hpp"
#include "app/program_paths.hpp"

namespace norvane::app {

Result<platform::UrlSchemeTarget> default_url_scheme_target() {
    auto exe = running_program();
    if (!exe) return fail(exe.error());
    return platform::user_url_scheme_target(*exe, std::string(config::identifier) + ".desktop",
                                            std::string(config::product_name));
}

}  // namespace norvane::app
