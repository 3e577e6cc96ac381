#include "app/url_schemes.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include <glib.h>

#include "app/config.hpp"
#include "app/program_paths.hpp"

namespace norvane::app {
namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

// The file's content, or an empty key file when there is none yet.
Result<KeyFile> load_key_file(const std::filesystem::path& file) {
    KeyFile kf(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(kf.get(), file.c_str(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_error_free(error);
            return kf;
        }
        return fail("cannot read " + file.string() + ": " + take_error(error));
    }
    return kf;
}

Result<> save_key_file(GKeyFile* kf, const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    GError* error = nullptr;
    // Written to a temporary file and renamed over the old one.
    if (!g_key_file_save_to_file(kf, file.c_str(), &error))
        return fail("cannot write " + file.string() + ": " + take_error(error));
    return {};
}

std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / fallback_under_home;
}

// $XDG_DATA_DIRS, absolute entries only, with the standard default.
std::vector<std::filesystem::path> system_data_dirs() {
    const char* v = std::getenv("XDG_DATA_DIRS");
    std::string list = v && *v ? v : "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> dirs;
    for (std::size_t start = 0; start <= list.size();) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start && list[start] == '/') dirs.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

bool names_mime_type(GKeyFile* kf, const std::string& mime) {
    gsize n = 0;
    gchar** types = g_key_file_get_string_list(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, &n, nullptr);
    bool found = false;
    for (gsize i = 0; i < n; ++i) found = found || mime == types[i];
    g_strfreev(types);
    return found;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return !a.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

// The installed menu entry of the same name that starts this very program and names the
// scheme (a system-wide install), if there is one.
bool installed_entry_serves(const UrlSchemeTarget& target, const std::string& mime) {
    for (const auto& dir : target.system_data_dirs) {
        const auto file = dir / "applications" / target.desktop_id;
        KeyFile kf(g_key_file_new());
        if (!g_key_file_load_from_file(kf.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
        // The first entry found is the one the desktop uses.
        return names_mime_type(kf.get(), mime) && same_file(desktop_entry_program(file), target.executable);
    }
    return false;
}

}  // namespace

std::string desktop_exec_arg(std::string_view arg) {
    // Field codes start with "%": a literal one is doubled in every argument.
    std::string out;
    bool needs_quotes = arg.empty();
    for (char c : arg) {
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needs_quotes = true;
    }
    if (!needs_quotes) {
        for (char c : arg) out += c == '%' ? std::string("%%") : std::string(1, c);
        return out;
    }
    out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::filesystem::path desktop_entry_program(const std::filesystem::path& entry_file) {
    KeyFile kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), entry_file.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
    gchar* exec = g_key_file_get_string(kf.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec) return {};
    gchar** argv = nullptr;
    const bool parsed = g_shell_parse_argv(exec, nullptr, &argv, nullptr);
    g_free(exec);
    if (!parsed) return {};
    std::string program;
    for (const char* c = argv[0]; *c; ++c) {
        if (*c == '%' && c[1] == '%') ++c;   // a literal "%" is doubled on an Exec line
        program += *c;
    }
    g_strfreev(argv);
    if (program.find('/') != std::string::npos) return program;
    gchar* found = g_find_program_in_path(program.c_str());
    if (!found) return {};
    std::filesystem::path path(found);
    g_free(found);
    return path;
}

Result<UrlSchemeTarget> default_url_scheme_target() {
    auto exe = running_program();
    if (!exe) return fail(exe.error());
    return UrlSchemeTarget{xdg_dir("XDG_DATA_HOME", ".local/share") / "applications",
                           xdg_dir("XDG_CONFIG_HOME", ".config") / "mimeapps.list", *exe,
                           std::string(config::identifier) + ".desktop", system_data_dirs()};
}

namespace {

Result<> write_user_entry(const UrlSchemeTarget& target, const std::string& mime,
                          const std::filesystem::path& entry_file) {
    auto entry = load_key_file(entry_file);
    if (!entry) return fail(entry.error());
    GKeyFile* kf = entry->get();
    constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_NAME, std::string(config::product_name).c_str());
    // g_key_file_set_string escapes the backslashes of the quoted form once more, as the
    // desktop entry format expects.
    g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          (desktop_exec_arg(target.executable.string()) + " %u").c_str());
    g_key_file_set_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
    gsize n = 0;
    gchar** types = g_key_file_get_string_list(kf, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, &n, nullptr);
    std::vector<std::string> list;
    for (gsize i = 0; i < n; ++i) list.emplace_back(types[i]);
    g_strfreev(types);
    if (std::find(list.begin(), list.end(), mime) == list.end()) list.push_back(mime);
    std::vector<const gchar*> ptrs;
    for (const auto& t : list) ptrs.push_back(t.c_str());
    g_key_file_set_string_list(kf, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, ptrs.data(), ptrs.size());
    return save_key_file(kf, entry_file);
}

}  // namespace

Result<> register_url_scheme(const UrlSchemeTarget& target, std::string_view scheme) {
    const std::string mime = "x-scheme-handler/" + std::string(scheme);
    const auto entry_file = target.applications_dir / target.desktop_id;

    if (installed_entry_serves(target, mime)) {
        // The installed menu entry already names the scheme; an entry of the same name under
        // the user's folder (left by a build-folder run or an older version) would hide it.
        if (auto own = load_key_file(entry_file); own && names_mime_type(own->get(), mime)) {
            std::error_code ec;
            std::filesystem::remove(entry_file, ec);
            if (ec) return fail("cannot remove " + entry_file.string() + ": " + ec.message());
        }
    } else if (auto r = write_user_entry(target, mime, entry_file); !r) {
        return r;
    }

    auto defaults = load_key_file(target.mimeapps_list);
    if (!defaults) return fail(defaults.error());
    g_key_file_set_string(defaults->get(), "Default Applications", mime.c_str(), target.desktop_id.c_str());
    return save_key_file(defaults->get(), target.mimeapps_list);
}


}  // namespace norvane::app
