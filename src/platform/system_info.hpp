#pragma once
// What the operating system says about itself and this machine.

#include <filesystem>
#include <optional>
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

// The machine's own identifier as the system keeps it (32 lower-case hex digits); nullopt when
// the file is missing, unreadable or not an initialised machine id. Never to be sent as it is.
std::optional<std::string> read_machine_id(const std::filesystem::path& file = "/etc/machine-id");

}  // namespace norvane::platform
