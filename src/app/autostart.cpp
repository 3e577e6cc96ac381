#include "app/autostart.hpp"

#include <system_error>

#include "app/config.hpp"
#include "app/program_paths.hpp"
#include "app/url_schemes.hpp"
#include "core/paths.hpp"

namespace norvane::app {

namespace fs = std::filesystem;

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

Result<fs::path> autostart_entry_path() {
    auto base = core::user_config_home();
    if (!base) return fail(base.error());
    return *base / "autostart" / (std::string(config::identifier) + ".desktop");
}

Result<std::string> desktop_exec_argument(std::string_view arg) {
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f) return fail("the path holds a control character, which a desktop entry cannot carry");
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";   // a lone % would start a field code
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

Result<std::string> desktop_exec_value(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        auto quoted = desktop_exec_argument(arg);
        if (!quoted) return fail(quoted.error());
        if (!line.empty()) line += ' ';
        line += *quoted;
    }
    // The key's value is a desktop-entry string, whose own escape is the backslash.
    std::string value;
    for (char c : line) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<std::string> autostart_entry_text(const fs::path& program) {
    auto exec = desktop_exec_value({program.string(), "--minimized"});
    if (!exec) return fail(exec.error());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(config::product_name) + "\n"
           "Comment=" + std::string(config::description) + "\n"
           "Exec=" + *exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

namespace {

Result<fs::path> program_or_running(const fs::path& program) {
    if (!program.empty()) return program;
    return running_program();
}

}  // namespace

Result<> enable_autostart(const fs::path& program) {
    auto exe = program_or_running(program);
    if (!exe) return fail(exe.error());
    auto text = autostart_entry_text(*exe);
    if (!text) return fail(text.error());
    auto path = autostart_entry_path();
    if (!path) return fail(path.error());
    constexpr auto folder_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    if (auto made = core::create_folder(path->parent_path(), folder_mode); !made) return fail(made.error());
    return core::replace_file_atomically(*path, *text,
                                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
}

Result<bool> refresh_autostart(const fs::path& program) {
    auto path = autostart_entry_path();
    if (!path) return fail(path.error());
    std::error_code ec;
    if (!fs::exists(*path, ec)) return false;
    auto exe = program_or_running(program);
    if (!exe) return fail(exe.error());
    if (desktop_entry_program(*path) == *exe) return false;
    if (auto r = enable_autostart(*exe); !r) return fail(r.error());
    return true;
}

Result<> disable_autostart() {
    auto path = autostart_entry_path();
    if (!path) return fail(path.error());
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return fail("Failed to remove " + path->string() + ": " + ec.message());
    return {};
}

}  // namespace norvane::app
