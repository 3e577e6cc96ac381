// Query pairs of addresses, including the forms Boost.URL's own iterator reads past.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "core/urls.hpp"

namespace norvane::core {
namespace {

// Shows "=" only when a pair has a value, so a key with an empty value, "[b=]", differs from a
// bare key, "[a]".
std::string describe(const std::vector<QueryParam>& params) {
    std::string out;
    for (const auto& p : params) {
        out += "[" + p.key + (p.has_value ? "=" + p.value : std::string()) + "]";
    }
    return out;
}

TEST(UrlQuery, PairsOfAddresses) {
    struct Case {
        std::string url, pairs;
    } cases[] = {
        {"halvex://activate?code=A+B&server=https%3A%2F%2Fx", "[code=A B][server=https://x]"},
        {"halvex://activate", ""},
        {"halvex://activate?", "[]"},
        // An empty query followed by a fragment: nothing of the fragment is a pair.
        {"halvex://activate?#", "[]"},
        {"halvexdesktopclient://activate?#code=x", "[]"},
        {"wss://127.0.0.1:9/cable?#x", "[]"},
        {"halvex://activate?code=A#code=B", "[code=A]"},
        {"x://h/p?a&&b=&=c&d=e=f", "[a][][b=][=c][d=e=f]"},
        {"x://h/p?c%6Fde=%41%2b", "[code=A+]"},
    };
    for (const auto& c : cases) {
        auto url = boost::urls::parse_uri_reference(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(describe(query_params(*url)), c.pairs) << c.url;
    }
}

TEST(UrlQuery, RawTextKeepsMalformedEscapesAndGivesSpans) {
    // The raw-text form keeps malformed escapes such as "%zz" and a trailing "%" as they are.
    const std::string_view query = "k%zz=v%&code=AB,CD";
    auto params = query_params(query);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].key, "k%zz");
    EXPECT_EQ(params[0].value, "v%");
    EXPECT_EQ(params[1].encoded_value, "AB,CD");
    // encoded_value is a view into the caller's buffer, so it stays valid only while that query
    // text lives.
    EXPECT_EQ(params[1].encoded_value.data(), query.data() + query.find("AB"));
}

}  // namespace
}  // namespace norvane::core
