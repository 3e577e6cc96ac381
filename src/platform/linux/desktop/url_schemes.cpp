/*
 * Registers the program as the current user's handler for a URL scheme, under the MIME type
 * "x-scheme-handler/<scheme>". register_url_scheme either relies on a system-wide entry that
 * already names the type and starts this same executable, or writes a hidden user entry that lists
 * it. Either way, it then makes the desktop id the default under "Default Applications" in the
 * user's mimeapps.list. user_url_scheme_target gathers those paths from the user's data and config
 * homes.
 */
#include "platform/url_schemes.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/paths.hpp"
#include "platform/linux/desktop/desktop_entry.hpp"

namespace norvane::platform {
namespace {

using desktop_entry::KeyFile;

// The entry serves the type only on an exact match in its MimeType list. A missing key yields no
// list, and so false.
bool names_mime_type(GKeyFile* kf, const std::string& mime) {
    gsize n = 0;
    gchar** types =
        g_key_file_get_string_list(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, &n, nullptr);
    bool found = false;
    for (gsize i = 0; i < n; ++i) found = found || mime == types[i];
    g_strfreev(types);
    return found;
}

// An empty path (program_of's failure value) never matches. equivalent compares the files
// themselves, so a symlink to the executable counts, and any error counts as different.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return !a.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

// The installed menu entry of the same name that starts this very program and names the
// scheme (a system-wide install), if there is one.
bool installed_entry_serves(const UrlSchemeTarget& target, const std::string& mime) {
    // The system data folders are searched in order.
    for (const auto& dir : target.system_data_dirs) {
        const auto file = dir / "applications" / target.desktop_id;
        KeyFile kf(g_key_file_new());
        if (!g_key_file_load_from_file(kf.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
        // The first entry found is the one the desktop uses.
        return names_mime_type(kf.get(), mime) && same_file(desktop_entry::program_of(file), target.executable);
    }
    return false;
}

}  // namespace

Result<UrlSchemeTarget> user_url_scheme_target(const std::filesystem::path& executable, std::string desktop_id,
                                               std::string app_name) {
    // Both homes must resolve; a failure of either ends the call with that error.
    auto data_home = core::user_data_home();
    if (!data_home) return fail(data_home.error());
    auto config_home = core::user_config_home();
    if (!config_home) return fail(config_home.error());
    // User entries go under <data home>/applications, and the defaults go to <config
    // home>/mimeapps.list.
    return UrlSchemeTarget{*data_home / "applications", *config_home / "mimeapps.list", executable,
                           std::move(desktop_id),       core::system_data_dirs(),       std::move(app_name)};
}

namespace {

Result<> write_user_entry(const UrlSchemeTarget& target, const std::string& mime,
                          const std::filesystem::path& entry_file) {
    // The entry is loaded rather than made new, so keys already in an existing user entry survive,
    // including other MimeType values. A missing file starts empty.
    auto entry = desktop_entry::load(entry_file);
    if (!entry) return fail(entry.error());
    GKeyFile* kf = entry->get();
    constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_NAME, target.app_name.c_str());
    // "%u" has the desktop pass one URL to the program as an argument.
    auto exec = desktop_entry::exec_line({target.executable.string()}, "%u");
    if (!exec) return fail(exec.error());
    g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec->c_str());
    g_key_file_set_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    // NoDisplay keeps the entry out of menus while it still serves as the handler.
    g_key_file_set_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
    gsize n = 0;
    gchar** types = g_key_file_get_string_list(kf, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, &n, nullptr);
    std::vector<std::string> list;
    for (gsize i = 0; i < n; ++i) list.emplace_back(types[i]);
    g_strfreev(types);
    // The type is appended only when absent, so registering again adds no duplicate. For example,
    // a list holding x-scheme-handler/a, registered for b, becomes a then b.
    if (std::find(list.begin(), list.end(), mime) == list.end()) list.push_back(mime);
    // These pointers stay valid as long as `list` lives, which covers the set call below.
    std::vector<const gchar*> ptrs;
    for (const auto& t : list) ptrs.push_back(t.c_str());
    g_key_file_set_string_list(kf, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, ptrs.data(), ptrs.size());
    return desktop_entry::save(kf, entry_file);
}

}  // namespace

Result<> register_url_scheme(const UrlSchemeTarget& target, std::string_view scheme) {
    // For example, scheme "norvane" gives "x-scheme-handler/norvane".
    const std::string mime = "x-scheme-handler/" + std::string(scheme);
    const auto entry_file = target.applications_dir / target.desktop_id;

    if (installed_entry_serves(target, mime)) {
        // The installed menu entry already names the scheme; an entry of the same name under
        // the user's folder (left by a build-folder run or an older version) would hide it.
        if (auto own = desktop_entry::load(entry_file); own && names_mime_type(own->get(), mime)) {
            // The user entry is removed only when it names this same type; a user entry that does
            // not is left alone.
            std::error_code ec;
            std::filesystem::remove(entry_file, ec);
            if (ec) return fail("cannot remove " + entry_file.string() + ": " + ec.message());
        }
    } else if (auto r = write_user_entry(target, mime, entry_file); !r) {
        return r;
    }

    // mimeapps.list is updated in both branches, so the default names desktop_id whichever entry
    // serves the scheme.
    auto defaults = desktop_entry::load(target.mimeapps_list);
    if (!defaults) return fail(defaults.error());
    // This replaces any earlier default for the type with this single desktop id.
    g_key_file_set_string(defaults->get(), "Default Applications", mime.c_str(), target.desktop_id.c_str());
    return desktop_entry::save(defaults->get(), target.mimeapps_list);
}

}  // namespace norvane::platform
