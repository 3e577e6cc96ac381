/*
 * Splits an encoded query into form pairs by hand and decodes each key and value with Boost.URL's
 * percent-decoder, with "+" read as a blank. It also tests whether an address's host is loopback.
 */
#include "core/urls.hpp"

#include <boost/url/pct_string_view.hpp>

namespace norvane::core {
namespace {

std::string form_decode(std::string_view text) {
    auto pct = boost::urls::make_pct_string_view(text);
    // make_pct_string_view rejects text with a malformed escape such as "%zz" or a trailing "%".
    // That text is returned as written, "+" included.
    if (!pct) return std::string(text);
    boost::urls::encoding_opts plus_is_space;
    plus_is_space.space_as_plus = true;
    return pct->decode(plus_is_space);
}

}  // namespace

// Example: "a=1&b&=x" gives three pairs: key a with value 1, key b with has_value false, and an
// empty key with value x. A trailing "&" adds a final empty pair.
std::vector<QueryParam> query_params(std::string_view encoded_query) {
    std::vector<QueryParam> out;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = encoded_query.find('&', begin);
        if (end == std::string_view::npos) end = encoded_query.size();
        const std::string_view pair = encoded_query.substr(begin, end - begin);
        QueryParam p;
        const std::size_t eq = pair.find('=');
        p.encoded_key = pair.substr(0, eq);
        if (eq != std::string_view::npos) {
            p.has_value = true;
            p.encoded_value = pair.substr(eq + 1);
        }
        p.key = form_decode(p.encoded_key);
        p.value = form_decode(p.encoded_value);
        out.push_back(std::move(p));
        // The loop stops after the pair that reaches the end, so an empty query still yields one
        // pair.
        if (end == encoded_query.size()) break;
        begin = end + 1;
    }
    return out;
}

std::vector<QueryParam> query_params(const boost::urls::url_view_base& url) {
    if (!url.has_query()) return {};
    return query_params(std::string_view(url.encoded_query()));
}

bool is_loopback_host(const boost::urls::url_view_base& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4: return url.host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
        // The encoded host must equal "localhost" exactly, so "LOCALHOST" or "a.localhost" is not
        // loopback.
        case boost::urls::host_type::name: return url.encoded_host() == "localhost";
        default: return false;
    }
}

}  // namespace norvane::core
