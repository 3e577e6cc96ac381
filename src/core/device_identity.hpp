#pragma once
// What the backend knows this device by: a random device identifier kept in the secret
// store, the host name, and a machine identifier derived from /etc/machine-id.
//
// get_or_create_device_id and build_device_info use the secret store and may block on it:
// never call them on the GTK main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/device_info.hpp"
#include "core/result.hpp"
#include "core/secret_store.hpp"

namespace norvane::core {

// The platform named to the backend.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kAppVersion = NORVANE_VERSION;

// The machine's own identifier as the system keeps it (32 lower-case hex digits); nullopt when
// the file is missing, unreadable or not an initialised machine id. Never to be sent as it is.
std::optional<std::string> read_machine_id(const std::filesystem::path& file = "/etc/machine-id");

// An application-specific identifier derived from the machine id in `machine_id_file`
// (HMAC-SHA256 keyed by it, shaped as a UUID): the raw machine id is never sent anywhere.
// "fallback-{host name}" (or "fallback-unknown") when the file is missing, unreadable or
// not an initialised machine id.
std::string get_machine_id(const std::filesystem::path& machine_id_file = "/etc/machine-id");

// A random version-4 UUID, lower case with hyphens.
std::string new_device_id();

// The stored device identifier, returned as stored. A new one is made and stored only when
// the store answered that none is stored (or what is stored can never be read); a store
// that cannot answer now is an error, so a locked keyring never changes the device's
// identity.
Result<std::string> get_or_create_device_id(const SecretStore& store);
Result<std::string> get_or_create_device_id();

// The host name; an error with the system's text when it cannot be read.
Result<std::string> host_name();

Result<DeviceInfo> build_device_info(const SecretStore& store);
Result<DeviceInfo> build_device_info();

}  // namespace norvane::core
