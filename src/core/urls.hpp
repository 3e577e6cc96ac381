#pragma once
// Reading addresses. Query pairs, read as a form (pairs split at "&", key and value at the first
// "=", percent-escapes and "+" for a blank decoded). Every reader of query parameters goes
// through here: Boost.URL 1.81's own pair iterator reads past the end of an empty query that
// is followed by a fragment ("x://h/p?#f").

#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url_view_base.hpp>

namespace norvane::core {

struct QueryParam {
    std::string_view encoded_key;    // spans of the text that was split
    std::string_view encoded_value;  // empty when has_value is false
    bool has_value = false;          // the pair had an "="
    std::string key;                 // decoded; a malformed escape is kept as written
    std::string value;
};

// The pairs of an encoded query (the text between "?" and "#", neither included). An empty
// query is one pair with an empty key, as a form reader sees it.
std::vector<QueryParam> query_params(std::string_view encoded_query);

// The pairs of an address's query; none when it has no "?".
std::vector<QueryParam> query_params(const boost::urls::url_view_base& url);

// Whether the host is a loopback address (127.0.0.0/8, ::1) or "localhost": the only hosts
// that may be reached without TLS, since requests carry the sign-in.
bool is_loopback_host(const boost::urls::url_view_base& url);

}  // namespace norvane::core
