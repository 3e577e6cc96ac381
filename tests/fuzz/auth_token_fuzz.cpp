// The stored sign-in record (secret store entry or fallback file) and its expiry time.
#include "core/auth_token.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto token = core::read_auth_token_json(fuzz::as_text(data, size));
    if (!token) return 0;
    auto again = core::read_auth_token_json(core::serialize_auth_token(*token));
    fuzz::require(again.has_value(), "a sign-in written back is refused");
    (void)core::is_token_expired(*token);
    (void)core::token_needs_refresh(*token);
    return 0;
}
