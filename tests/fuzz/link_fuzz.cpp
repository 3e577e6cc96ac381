// Activation links (second launch, deep links) and the console form that hides their code.
#include <boost/url/parse.hpp>

#include "app/deep_links.hpp"
#include "app/link_and_tray_handlers.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

namespace {

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const std::string redacted = app::redact_activation_codes(text);
    auto link = app::read_activation_link(text);
    if (!link) return 0;
    (void)app::activation_payload(*link);
    const std::string masked = app::masked_code(link->code);
    fuzz::require(masked == "****" || (link->code.size() > 4 && masked == link->code.substr(0, 2) + "****"),
                  "the masked code shows more than its first two bytes");

    // No part of the code the reader takes may survive in the console form. Only checked for
    // a code that stands in the link as it is (no escapes) and parts of it found nowhere else.
    const std::string& code = link->code;
    constexpr std::size_t kPart = 6;
    if (code.size() < kPart || code.find_first_of("%+") != std::string::npos) return 0;
    for (std::size_t i = 0; i + kPart <= code.size(); ++i) {
        const std::string_view part = std::string_view(code).substr(i, kPart);
        // A part that the mask itself could spell is no leak.
        if (occurrences(text, part) != 1 || part.find('*') != std::string_view::npos) continue;
        fuzz::require(redacted.find(part) == std::string::npos, "part of the activation code is printed");
    }
    return 0;
}
