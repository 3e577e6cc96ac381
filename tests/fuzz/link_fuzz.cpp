// Activation links (second launch, deep links) and the console form that hides their code.
#include <algorithm>

#include <boost/url/parse.hpp>

#include "app/deep_links.hpp"
#include "app/link_and_tray_handlers.hpp"
#include "core/urls.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

namespace {

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

// Every run of kPart bytes of `secret` (none holding a '*', which the mask itself spells) is
// printed no more often than it stands in the input outside the code's own place: the console
// form only keeps text from around the codes, so anything beyond that came from the code.
void require_hidden(std::string_view secret, std::string_view redacted, std::string_view before,
                    std::string_view after) {
    constexpr std::size_t kPart = 6;
    for (std::size_t i = 0; i + kPart <= secret.size(); ++i) {
        const std::string_view part = secret.substr(i, kPart);
        if (part.find('*') != std::string_view::npos) continue;
        fuzz::require(occurrences(redacted, part) <= occurrences(before, part) + occurrences(after, part),
                      "part of the activation code is printed");
    }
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

    // Where in the input the reader took the code from: the first "code" pair of the query.
    const auto url = boost::urls::parse_uri(text);
    fuzz::require(url.has_value(), "a link the reader accepts is no address");
    const auto params = core::query_params(*url);
    const auto first = std::ranges::find(params, std::string_view("code"), &core::QueryParam::key);
    fuzz::require(first != params.end() && first->value == link->code, "the code is not the first code pair's value");
    const std::string_view raw = first->encoded_value;
    if (raw.empty()) return 0;  // no code to hide ("code" alone has no value in the text)
    const auto at = static_cast<std::size_t>(raw.data() - text.data());
    const std::string_view before = text.substr(0, at), after = text.substr(at + raw.size());
    // Neither the code as the link spells it nor as it is read may survive in the console form.
    require_hidden(raw, redacted, before, after);
    require_hidden(link->code, redacted, before, after);
    return 0;
}
