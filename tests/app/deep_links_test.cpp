/*
 * Checks read_activation_link and activation_payload over a table of links: which are accepted,
 * and the JSON built from the code and an optional decoded server.
 */
#include <gtest/gtest.h>

#include "app/deep_links.hpp"

namespace norvane::app {
namespace {

// Both schemes are taken, the host must be "activate" in lower case, any path is ignored, a code
// is required, the first code wins, "+" reads as a space and the fragment is cut off before the
// query is read.
TEST(DeepLinks, ReadingActivationLinks) {
    struct Case {
        std::string link;
        std::optional<nlohmann::json> payload;
    } cases[] = {
        {"halvex://activate?code=ABC12345", nlohmann::json{{"code", "ABC12345"}}},
        {"halvexdesktopclient://activate/ignored/path?code=X1&server=https%3A%2F%2Fapi.example.com",
         nlohmann::json{{"code", "X1"}, {"server", "https://api.example.com"}}},
        {"halvex://activate?code=A+B&code=second&other=1", nlohmann::json{{"code", "A B"}}},
        {"halvex://Activate?code=ABC", std::nullopt},
        {"halvex://other?code=ABC", std::nullopt},
        {"halvex://activate?server=x", std::nullopt},
        {"not a url", std::nullopt},
        // An empty query before a fragment: the fragment is never read as the query.
        {"halvex://activate?#", std::nullopt},
        {"halvexdesktopclient://activate?#code=x", std::nullopt},
        {"halvex://activate?code=A#code=B", nlohmann::json{{"code", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto link = read_activation_link(c.link);
        // A rejected link yields no value at all; only accepted links are turned into a payload.
        ASSERT_EQ(link.has_value(), c.payload.has_value());
        if (link) {
            EXPECT_EQ(activation_payload(*link), *c.payload);
        }
    }
}

}  // namespace
}  // namespace norvane::app
