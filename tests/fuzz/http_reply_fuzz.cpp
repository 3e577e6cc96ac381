// The bodies of the backend's HTTP replies.
#include "core/records/backend.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

// Each reply reader gets the same body and must only not crash; the device status alone must also
// read back after being written, and an error reply read is further turned into its debug text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::as_text(data, size);
    (void)core::read_activate_response(body);
    (void)core::read_refresh_token_response(body);
    if (auto status = core::read_device_status(body)) {
        auto again = core::read_device_status(core::serialize_device_status(*status));
        fuzz::require(again.has_value(), "a device status written back is refused");
    }
    if (auto error = core::read_error_response(body)) (void)core::debug_text(*error);
    return 0;
}
