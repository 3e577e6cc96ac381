// The backend address check and the ActionCable address built from a stored WebSocket
// address: the token must never show in the printable form or in an error.
#include <cctype>
#include <string>

#include "app/activation.hpp"
#include "connection/cable_address.hpp"
#include "connection/http_client.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

namespace {

// Length of a leading "http://" or "ws://" (any case); 0 for any other start.
std::size_t plain_scheme(std::string_view text) {
    std::string start(text.substr(0, 7));
    for (auto& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (start.starts_with("http://")) return 7;
    if (start.starts_with("ws://")) return 5;
    return 0;
}

// Read without the URL library: the host after a plain scheme (past any user part, before any
// port) must be a loopback one.
bool loopback_after(std::string_view text, std::size_t scheme) {
    std::string_view authority = text.substr(scheme);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
    return host == "localhost" || host.starts_with("127.") || host.starts_with("[::") || host.starts_with("[0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const std::size_t plain = plain_scheme(text);
    if (app::check_backend_address(text) && plain == 7)
        fuzz::require(loopback_after(text, plain), "plain http is accepted as backend for a host that is not loopback");
    if (connection::check_websocket_address(text) && plain != 0)
        fuzz::require(loopback_after(text, plain), "a WebSocket in clear is accepted for a host that is not loopback");
    (void)connection::printable_address(text);
    (void)connection::redacted_url(std::string(text));

    // What may be shown of the address must not depend on the token: built with two tokens
    // that share no character, the error or the printable forms are the same. (The input may
    // hold any text, the token's own included, so looking for the token's text in the output
    // is no test.)
    constexpr std::string_view kToken = "SeCrEtToKeN0042", kOther = "qzxjv-_.~135798";
    auto address = connection::build_cable_address(text, kToken, "device-1");
    auto other = connection::build_cable_address(text, kOther, "device-1");
    fuzz::require(address.has_value() == other.has_value(), "the token decides whether the address is accepted");
    if (!address) {
        fuzz::require(address.error() == other.error(), "an address error shows the token");
        return 0;
    }
    if (plain != 0)
        fuzz::require(loopback_after(text, plain), "the token would travel in clear to a host that is not loopback");
    fuzz::require(address->log_form == other->log_form, "the printable address shows the token");
    fuzz::require(connection::printable_address(address->full) == connection::printable_address(other->full),
                  "the printable form of the full address shows the token");
    return 0;
}
