/*
 * Writes, refreshes and removes the user's autostart desktop entry for the program.
 * autostart_entry_text builds the entry with GLib's key file from the program path and its
 * arguments. enable_autostart writes that text atomically under the user config folder's
 * "autostart" folder. refresh_autostart rewrites the entry only when one exists and it starts a
 * different program, and disable_autostart deletes it.
 */
#include "platform/autostart.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "platform/linux/desktop/desktop_entry.hpp"

namespace norvane::platform {

namespace fs = std::filesystem;

Result<fs::path> autostart_entry_path(std::string_view app_id) {
    auto base = core::user_config_home();
    if (!base) return fail(base.error());
    // For example, app_id "norvane" gives <config home>/autostart/norvane.desktop.
    return *base / "autostart" / (std::string(app_id) + ".desktop");
}

Result<std::string> autostart_entry_text(const AutostartEntry& entry) {
    std::vector<std::string> argv{entry.program.string()};
    argv.insert(argv.end(), entry.arguments.begin(), entry.arguments.end());
    // The program comes first so the Exec line starts it. A quoting failure (a control character)
    // is passed on before any key file is built.
    auto exec = desktop_entry::exec_line(argv);
    if (!exec) return fail(exec.error());
    desktop_entry::KeyFile kf(g_key_file_new());
    constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, entry.name.c_str());
    g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_COMMENT, entry.comment.c_str());
    g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec->c_str());
    g_key_file_set_boolean(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(kf.get(), group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    // GLib's buffer is copied into a std::string using the length it reports, then freed with
    // g_free.
    gchar* data = g_key_file_to_data(kf.get(), &length, nullptr);
    std::string text(data, length);
    g_free(data);
    return text;
}

Result<> enable_autostart(const AutostartEntry& entry) {
    auto text = autostart_entry_text(entry);
    if (!text) return fail(text.error());
    auto path = autostart_entry_path(entry.app_id);
    if (!path) return fail(path.error());
    // The folder gets rwxr-xr-x (0755) and the entry gets rw-r--r-- (0644), so anyone may read it
    // but only the owner may change it.
    constexpr auto folder_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    if (auto made = core::create_folder(path->parent_path(), folder_mode); !made) return fail(made.error());
    return core::replace_file_atomically(
        *path, *text, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

Result<bool> refresh_autostart(const AutostartEntry& entry) {
    auto path = autostart_entry_path(entry.app_id);
    if (!path) return fail(path.error());
    std::error_code ec;
    // Without an entry, autostart is off, and refreshing must not turn it on. An error while
    // checking also counts as no entry.
    if (!fs::exists(*path, ec)) return false;
    // An unreadable entry yields an empty path, which differs from any non-empty program, so such
    // an entry is rewritten.
    if (desktop_entry::program_of(*path) == entry.program) return false;
    if (auto r = enable_autostart(entry); !r) return fail(r.error());
    // True tells the caller that the entry was rewritten.
    return true;
}

Result<> disable_autostart(std::string_view app_id) {
    auto path = autostart_entry_path(app_id);
    if (!path) return fail(path.error());
    std::error_code ec;
    // A missing file is no error for fs::remove, so disabling twice succeeds.
    fs::remove(*path, ec);
    if (ec) return fail("Failed to remove " + path->string() + ": " + ec.message());
    return {};
}

}  // namespace norvane::platform
