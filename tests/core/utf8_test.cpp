// The one UTF-8 check for text from files, the network and the file system.
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.hpp"

namespace norvane::core {
namespace {

// Each case checks both functions on one input, so validity and lossy repair must agree; a
// sequence rejected partway, such as the cut-off "\xE2\x82" before "a", yields one U+FFFD per byte
// and then resumes at the next byte.
TEST(Utf8, WellFormedAndLossy) {
    // The three-byte UTF-8 encoding of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    // Adjacent literals in the cases are split wherever a hex escape is followed by a hex-digit
    // letter such as b or a, since "\x80b" would otherwise be read as one escape.
    struct Case {
        const char* what;
        std::string text;
        bool valid;
        std::string lossy;  // each ill-formed byte becomes U+FFFD
    } cases[] = {
        {"empty", "", true, ""},
        {"ASCII", "abc", true, "abc"},
        {"two bytes", "b\xC3\xA9ll", true, "b\xC3\xA9ll"},
        {"four bytes", "\xF0\x9F\x94\x8A", true, "\xF0\x9F\x94\x8A"},
        {"last code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"noncharacter", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
        {"stray continuation byte",
         "a\x80"
         "b",
         false, "a" + fffd + "b"},
        {"byte never used", "a\xFF", false, "a" + fffd},
        {"overlong slash", "\xC0\xAF", false, fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", false, fffd + fffd + fffd},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false, fffd + fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
        {"lead byte beyond F4", "\xF5\x80\x80\x80", false, fffd + fffd + fffd + fffd},
        {"cut off at the end", "b\xC3", false, "b" + fffd},
        {"cut off before ASCII",
         "\xE2\x82"
         "a",
         false, fffd + fffd + "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        EXPECT_EQ(utf8_lossy(c.text), c.lossy);
    }
}

}  // namespace
}  // namespace norvane::core
