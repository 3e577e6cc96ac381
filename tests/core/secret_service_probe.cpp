// Helper of secret_service_test: talks to the Secret Service of the session it runs in and
// prints one line per command, so the test can check what a real keyring answers.
//   probe lookup KEY | store KEY VALUE | remove KEY | device-id FOLDER
#include <cstdio>
#include <string>
#include <string_view>

#include "core/device_identity.hpp"
#include "platform/linux/secret/secret_service_backend.hpp"

using namespace norvane;

namespace {
const char* kind_name(core::SecretErrorKind kind) {
    switch (kind) {
        case core::SecretErrorKind::not_found: return "not_found";
        case core::SecretErrorKind::unavailable: return "unavailable";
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
        if (r) std::printf("value:%s\n", r->c_str());
        else std::printf("%s\n", kind_name(r.error().kind));
    } else if (cmd == "store" && argc == 4) {
        auto r = backend->store(core::kSecretService, key, argv[3]);
        std::printf("%s\n", r ? "stored" : kind_name(r.error().kind));
    } else if (cmd == "remove") {
        auto r = backend->remove(core::kSecretService, key);
        std::printf("%s\n", r ? "removed" : kind_name(r.error().kind));
    } else if (cmd == "device-id") {
        // `key` is the folder of the fallback files here.
        std::string folder = key;
        core::SecretStore store({backend, [folder]() -> Result<std::filesystem::path> { return folder; },
                                 "probe-machine"});
        auto id = core::get_or_create_device_id(store);
        std::printf("%s\n", id ? ("id:" + *id).c_str() : "error");
    } else {
        return 2;
    }
    return 0;
}
