/*
 * Builds the identifiers a device presents: a random UUID minted once and kept in a secret store,
 * the host name from gethostname, and a UUID-shaped value derived by HMAC-SHA256 from the
 * machine-id file, with a host-name string when that file yields nothing usable. build_device_info
 * gathers all three with the platform and version constants. The stored identifier is looked up or
 * minted under a process-wide mutex, so only one caller at a time can find it missing and store a
 * new one.
 */
#include "core/device_identity.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/logging.hpp"

namespace norvane::core {
namespace {

constexpr std::string_view kTarget = "norvane::auth";
// Fixed per application, so our identifier cannot be correlated with other programs' ones.
constexpr unsigned char kAppKey[16] = {0x6e, 0x76, 0x2e, 0x68, 0x61, 0x6c, 0x76, 0x65,
                                       0x78, 0x9d, 0x31, 0xc4, 0x5a, 0x0e, 0x7b, 0x42};

// Two first calls at once (a command and activation, say) would each mint an identifier and
// the device would give the backend one that is then overwritten: one look-up-or-mint at a time.
std::mutex g_device_id_mutex;

std::string format_uuid(const unsigned char* b) {
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Returns empty for all-whitespace input, otherwise cuts whitespace at both ends, so a machine-id
// file ending in a line break still passes the 32-character check.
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

std::optional<std::string> read_machine_id(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string raw = trim(text.str());
    if (!is_machine_id(raw)) return std::nullopt;
    return raw;
}

Result<std::string> host_name() {
    // The extra byte leaves room for the terminator, and the NUL written at the last index covers
    // a truncated name that gethostname left unterminated.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf) != 0) return fail(std::strerror(errno));
    buf[HOST_NAME_MAX] = '\0';
    return std::string(buf);
}

std::string get_machine_id(const std::filesystem::path& machine_id_file) {
    const auto id = read_machine_id(machine_id_file);
    if (!id) {
        auto host = host_name();
        return "fallback-" + (host ? *host : std::string("unknown"));
    }
    const std::string& raw = *id;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // format_uuid reads only the first 16 of the 32 SHA-256 bytes written into mac.
    HMAC(EVP_sha256(), raw.data(), static_cast<int>(raw.size()), kAppKey, sizeof kAppKey, mac, &len);
    // Sets the version nibble to 4 and the variant bits to binary 10 so the digest prints as a
    // version-4 UUID; e.g. byte 6 of 0xA7 becomes 0x47.
    mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
    mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
    return format_uuid(mac);
}

std::string new_device_id() {
    boost::uuids::random_generator generator;  // the operating system's random source
    return boost::uuids::to_string(generator());
}

Result<std::string> get_or_create_device_id(const SecretStore& store) {
    std::lock_guard lock(g_device_id_mutex);
    log::debug(kTarget, "📱 Getting device ID...");
    auto stored = store.get(kDeviceIdKey);
    if (stored) {
        log::info(kTarget, "✅ Found existing device ID: {}", *stored);
        return *stored;
    }
    // Only not_found and corrupt lead to minting; any other kind returns the store's text, with
    // secret_error_advice appended when it has any, and nothing is written.
    auto kind = stored.error().kind;
    if (kind != SecretErrorKind::not_found && kind != SecretErrorKind::corrupt) {
        std::string text = fmt::format("Failed to read the device ID: {}", stored.error().text);
        if (auto advice = secret_error_advice(kind); !advice.empty()) text += fmt::format(". {}", advice);
        return fail(std::move(text));
    }
    std::string id = new_device_id();
    log::info(kTarget, "🆕 Generated new device ID: {}", id);
    // The id is returned only once the store has accepted it; after a failed save nothing is
    // stored, so the next call mints again.
    if (auto saved = store.set(kDeviceIdKey, id); !saved) return fail(saved.error());
    return id;
}

Result<std::string> get_or_create_device_id() { return get_or_create_device_id(default_secret_store()); }

Result<DeviceInfo> build_device_info(const SecretStore& store) {
    auto id = get_or_create_device_id(store);
    if (!id) return fail(id.error());
    auto host = host_name();
    if (!host) return fail(host.error());
    // get_machine_id cannot fail, so only the device id and the host name can make this call fail.
    return DeviceInfo{*id, *host, get_machine_id(), std::string(kPlatform), std::string(kAppVersion)};
}

Result<DeviceInfo> build_device_info() { return build_device_info(default_secret_store()); }

}  // namespace norvane::core
