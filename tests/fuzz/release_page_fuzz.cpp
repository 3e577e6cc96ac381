// The release directory page of the update check and the version texts in it.
#include "app/updater.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    (void)app::update::parse_version(text);
    for (const auto& v : app::update::scan_release_versions(text)) {
        auto again = app::update::parse_version(v.text());
        fuzz::require(again && *again == v, "a scanned version does not read back from its text");
    }
    return 0;
}
