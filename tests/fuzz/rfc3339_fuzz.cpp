// RFC 3339 date-times (token expiry from the backend).
#include "core/rfc3339.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = core::parse_rfc3339(fuzz::as_text(data, size));
    if (!t) return 0;
    // Every instant read is one the writer can write and the reader read back.
    const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(*t);
    const std::string text = core::format_rfc3339_micros(std::chrono::system_clock::time_point(micros));
    auto again = core::parse_rfc3339(text);
    fuzz::require(again && *again == micros, "a written date-time does not read back");
    return 0;
}
