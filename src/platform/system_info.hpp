#pragma once
// What the operating system says about itself and this machine.

#include <filesystem>
#include <string>
#include <string_view>

namespace norvane::platform {

struct OsDescription {
    std::string name;     // e.g. "Debian GNU/Linux"
    std::string version;  // e.g. "12"
};

// The system's name and version: NAME and VERSION_ID of os-release, else the kernel's name
// and release.
OsDescription os_description();

// One value of an os-release file, its quotes removed; empty when the key is absent.
std::string os_release_value(std::string_view key, const std::filesystem::path& file = "/etc/os-release");

}  // namespace norvane::platform
