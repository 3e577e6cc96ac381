// Helper of secret_service_test: talks to the Secret Service of the session it runs in and
// prints one line per command, so the test can check what a real keyring answers.
//   probe lookup KEY | store KEY VALUE | remove KEY | device-id FOLDER | sign-in FOLDER | sign-out FOLDER
// sign-in does what activation does with the store (device identifier, then the sign-in, read
// back); sign-out what logout does (clear, read back).
#include <cstdio>
#include <string>
#include <string_view>

#include "core/auth_token.hpp"
#include "core/device_identity.hpp"
#include "platform/linux/secret/secret_service_backend.hpp"

using namespace norvane;

namespace {
const char* kind_name(core::SecretErrorKind kind) {
    switch (kind) {
        case core::SecretErrorKind::not_found: return "not_found";
        case core::SecretErrorKind::unavailable: return "unavailable";
        case core::SecretErrorKind::locked: return "locked";
        case core::SecretErrorKind::no_service: return "no_service";
        case core::SecretErrorKind::failed: return "failed";
        case core::SecretErrorKind::corrupt: return "corrupt";
    }
    return "?";
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string_view cmd = argv[1];
    std::string key = argv[2];
    auto backend = platform::secret::make_secret_service_backend();
    if (cmd == "lookup") {
        auto r = backend->lookup(core::kSecretService, key);
        if (r)
            std::printf("value:%s\n", r->c_str());
        else
            std::printf("%s\n", kind_name(r.error().kind));
    } else if (cmd == "store" && argc == 4) {
        auto r = backend->store(core::kSecretService, key, argv[3]);
        std::printf("%s\n", r ? "stored" : kind_name(r.error().kind));
    } else if (cmd == "remove") {
        auto r = backend->remove(core::kSecretService, key);
        std::printf("%s\n", r ? "removed" : kind_name(r.error().kind));
    } else if (cmd == "device-id" || cmd == "sign-in" || cmd == "sign-out") {
        // `key` is the folder of the fallback files here.
        std::string folder = key;
        core::SecretStore store(
            {backend, [folder]() -> Result<std::filesystem::path> { return folder; }, "probe-machine"});
        if (cmd == "sign-out") {
            auto cleared = core::clear_auth_token(store);
            auto after = core::read_stored_auth_token(store);
            std::printf("%s %s\n", cleared ? "cleared" : "clear-failed",
                        !after   ? kind_name(after.error().kind)
                        : *after ? "still-stored"
                                 : "none");
            return 0;
        }
        auto id = core::get_or_create_device_id(store);
        if (cmd == "device-id" || !id) {
            std::printf("%s\n", id ? ("id:" + *id).c_str() : ("error:" + id.error()).c_str());
            return 0;
        }
        core::AuthToken token{"bearer-" + *id,     "wss://cable.example/cable", 1,           "Probe",
                              "probe@example.com", "2099-01-01T00:00:00Z",      std::nullopt};
        auto stored = core::store_auth_token(token, store);
        auto back = core::read_stored_auth_token(store);
        std::printf("%s\n", !stored                            ? ("store-error:" + stored.error()).c_str()
                            : back && *back && **back == token ? ("signed-in:" + *id).c_str()
                                                               : "read-back-differs");
    } else {
        return 2;
    }
    return 0;
}
