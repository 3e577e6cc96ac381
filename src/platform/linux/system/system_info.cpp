#include "platform/system_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace norvane::platform {
namespace {

std::string trim(std::string s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool is_machine_id(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return s != std::string(32, '0');
}

}  // namespace

std::string os_release_value(std::string_view key, const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

OsDescription os_description() {
    OsDescription os{os_release_value("NAME"), os_release_value("VERSION_ID")};
    if (os.name.empty() || os.version.empty()) {
        utsname u{};
        if (uname(&u) == 0) {
            if (os.name.empty()) os.name = u.sysname;
            if (os.version.empty()) os.version = u.release;
        }
    }
    return os;
}

std::optional<std::string> read_machine_id(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string raw = trim(text.str());
    if (!is_machine_id(raw)) return std::nullopt;
    return raw;
}

}  // namespace norvane::platform
