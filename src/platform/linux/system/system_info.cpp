/*
 * Reads the system's name and version from os-release lines of the form KEY=value, and fills any
 * part still empty from the kernel's uname answer.
 */
#include "platform/system_info.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace norvane::platform {

std::string os_release_value(std::string_view key, const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Needs '=' right after the key, so NAME skips a line like NAME_ID=x.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        // Drops the first and last character: "12" in quotes becomes 12.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

OsDescription os_description() {
    OsDescription os{os_release_value("NAME"), os_release_value("VERSION_ID")};
    // Fills only the empty fields.
    if (os.name.empty() || os.version.empty()) {
        utsname u{};
        if (uname(&u) == 0) {
            if (os.name.empty()) os.name = u.sysname;
            if (os.version.empty()) os.version = u.release;
        }
    }
    return os;
}


}  // namespace norvane::platform
