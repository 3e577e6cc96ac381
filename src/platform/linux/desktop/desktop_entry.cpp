/*
 * Reads, writes and builds parts of desktop entry files with GLib's key-file parser. load and save
 * wrap file access with readable errors. exec_argument and exec_line quote arguments into an Exec
 * value. program_of goes the other way: it parses an entry's Exec line back to the program path,
 * undoing the doubled "%" and looking a bare name up on PATH.
 */
#include "platform/linux/desktop/desktop_entry.hpp"

#include <system_error>

namespace norvane::platform::desktop_entry {
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Takes ownership of the GError: it returns the message, or "unknown error" when there is none,
// and frees the error.
std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

}  // namespace

Result<KeyFile> load(const std::filesystem::path& file) {
    KeyFile kf(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(kf.get(), file.c_str(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
        // A missing file is not an error: the caller gets the empty key file and fills it in.
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_error_free(error);
            return kf;
        }
        return fail("cannot read " + file.string() + ": " + take_error(error));
    }
    return kf;
}

Result<> save(GKeyFile* kf, const std::filesystem::path& file) {
    std::error_code ec;
    // An existing folder is no error for create_directories.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    GError* error = nullptr;
    // Written to a temporary file and renamed over the old one.
    if (!g_key_file_save_to_file(kf, file.c_str(), &error))
        return fail("cannot write " + file.string() + ": " + take_error(error));
    return {};
}

Result<std::string> exec_argument(std::string_view arg) {
    // Every byte is checked before any quoting, so a failing argument produces no output.
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f)
            return fail("the path holds a control character, which a desktop entry cannot carry");
    // An empty argument is quoted as "" so it still counts as an argument. For example, /opt/my
    // app/run holds a space and comes out wrapped in double quotes.
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";  // a lone % would start a field code
            continue;
        }
        // Inside quotes, only these four characters take a backslash. For example, a"b is quoted
        // because '"' is reserved, and its inner quote is escaped.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

Result<std::string> exec_line(const std::vector<std::string>& argv, std::string_view field_code) {
    std::string line;
    for (const auto& arg : argv) {
        auto quoted = exec_argument(arg);
        if (!quoted) return fail(quoted.error());
        if (!line.empty()) line += ' ';
        line += *quoted;
    }
    // The field code is appended as it is, unquoted, so its "%" keeps its meaning.
    if (!field_code.empty()) {
        if (!line.empty()) line += ' ';
        line += field_code;
    }
    return line;
}

std::filesystem::path program_of(const std::filesystem::path& entry_file) {
    KeyFile kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), entry_file.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
    gchar* exec = g_key_file_get_string(kf.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec) return {};
    gchar** argv = nullptr;
    const bool parsed = g_shell_parse_argv(exec, nullptr, &argv, nullptr);
    g_free(exec);
    if (!parsed) return {};
    std::string program;
    // Only argv[0] is used, and the program's own arguments are ignored. For example,
    // /opt/50%%/run becomes /opt/50%/run.
    for (const char* c = argv[0]; *c; ++c) {
        if (*c == '%' && c[1] == '%') ++c;  // a literal "%" is doubled on an Exec line
        program += *c;
    }
    g_strfreev(argv);
    // A name with a slash is returned as written, relative or absolute, without checking that it
    // exists.
    if (program.find('/') != std::string::npos) return program;
    gchar* found = g_find_program_in_path(program.c_str());
    if (!found) return {};
    std::filesystem::path path(found);
    g_free(found);
    return path;
}

}  // namespace norvane::platform::desktop_entry
