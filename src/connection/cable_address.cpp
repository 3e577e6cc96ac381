/*
 * Builds and checks the WebSocket address that carries the sign-in, and produces a form of it that
 * may be printed. checked_address parses an absolute URI, maps the scheme to ws or wss, and
 * rejects addresses with no host, with a path not starting at "/", or unencrypted to a
 * non-loopback host. check_websocket_address and build_cable_address both go through it.
 * build_cable_address then appends its pairs with append_pair and form_encode, and passes the
 * finished string through printable_address, so the log form comes from exactly the text the
 * client receives.
 */
#include "connection/cable_address.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/urls.hpp"
#include "core/utf8.hpp"

namespace norvane::connection {

namespace urls = boost::urls;

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+".
constexpr urls::grammar::lut_chars kFormUnreserved =
    urls::grammar::lut_chars(urls::grammar::alnum_chars) + urls::grammar::lut_chars("*-._");

// Bytes outside letters, digits and "*-._" become %XX and a space becomes "+", so "a b&c" comes
// out as "a+b%26c".
std::string form_encode(std::string_view text) {
    urls::encoding_opts opts;
    opts.space_as_plus = true;
    return urls::encode(text, kFormUnreserved, opts);
}

// The "&" goes in only when the query already has text, so an empty query gets no leading
// separator.
void append_pair(std::string& query, std::string_view key, std::string_view value) {
    if (!query.empty()) query += '&';
    query += form_encode(key);
    query += '=';
    query += form_encode(value);
}

}  // namespace

std::string printable_address(std::string_view url) {
    // A relative reference parses too, so only text that is no URI reference at all gets the
    // placeholder.
    auto parsed = urls::parse_uri_reference(url);
    if (!parsed) return "(invalid address)";
    urls::url printable(*parsed);
    if (!printable.has_query()) return std::string(printable.buffer());
    // The same pairs in the same order, every token value hidden.
    std::string shown;
    // Keys and values are decoded, then re-encoded as a form, so "?a=x%20y&tok%65n=abc" prints as
    // "?a=x+y&token=***"; a key-only pair such as "flag" comes back as "flag=".
    for (const auto& param : core::query_params(printable)) {
        if (param.encoded_key.empty() && !param.has_value) continue;  // "?#f", "a&&b"
        append_pair(shown, param.key, param.key == "token" ? "***" : param.value);
    }
    printable.set_encoded_query(shown);
    return std::string(printable.buffer());
}

namespace {

// The address with its scheme mapped to ws or wss, once it passed the checks.
Result<urls::url> checked_address(std::string_view websocket_url) {
    // A parse failure here comes before any query or token is added, so its message cannot contain
    // the token.
    auto parsed = urls::parse_absolute_uri(websocket_url);
    if (!parsed) return fail("Invalid WebSocket address (" + parsed.error().message() + ")");
    urls::url address(*parsed);

    // The scheme is compared in lower case, so "HTTPS" and "Wss" both become wss.
    std::string scheme(address.scheme());
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "ws") {
        address.set_scheme("ws");
    } else if (scheme == "https" || scheme == "wss") {
        address.set_scheme("wss");
    } else {
        return fail("Unsupported WebSocket scheme: " + scheme);
    }
    if (!address.has_authority() || address.host().empty()) return fail("WebSocket address has no host");
    // The parser lets an IPv4 host run on into the path ("ws://127.0.0.1.example/c"): a path
    // must begin with "/".
    if (!address.encoded_path().empty() && !address.encoded_path().starts_with("/"))
        return fail("WebSocket address is not a valid URL");
    // The sign-in travels in the query: in clear only to this machine.
    if (address.scheme() == "ws" && !core::is_loopback_host(address))
        return fail("Refusing an unencrypted WebSocket address for " + std::string(address.encoded_host()) +
                    ": the sign-in is only sent over wss");
    return address;
}

}  // namespace

Result<void> check_websocket_address(std::string_view websocket_url) {
    auto address = checked_address(websocket_url);
    if (!address) return fail(std::move(address.error()));
    return {};
}

Result<CableAddress> build_cable_address(std::string_view websocket_url, std::string_view token,
                                         std::string_view device_id) {
    auto checked = checked_address(websocket_url);
    if (!checked) return fail(std::move(checked.error()));
    urls::url& address = *checked;
    if (address.encoded_path().empty()) address.set_path_absolute(true);

    // Existing pairs are kept in their encoded form with the three new ones after them, so "?v=2"
    // becomes "?v=2&token=…&client_type=desktop&device_id=…".
    std::string query = address.has_query() ? std::string(address.encoded_query()) : std::string{};
    append_pair(query, "token", token);
    append_pair(query, "client_type", "desktop");
    append_pair(query, "device_id", device_id);
    address.set_encoded_query(query);

    CableAddress out;
    out.full = std::string(address.buffer());

    // Built from the final string, so the log form lists every pair the client sends, with each
    // token value masked.
    out.log_form = printable_address(out.full);
    return out;
}

std::string short_device_id(std::string_view device_id) {
    // Whole when the eighth byte would split a character.
    if (device_id.size() > 8 && core::utf8_boundary_before(device_id, 8) == 8)
        return std::string(device_id.substr(0, 8));
    return std::string(device_id);
}

}  // namespace norvane::connection
