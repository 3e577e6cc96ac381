/*
 * Unit tests for the call data helpers: window-label sanitizing, the short call tag, the preview
 * call from make_test_call_data, and conversion to a CallNotification. Table tests pass each input
 * to a helper and compare it with the expected output, streaming the input so that a failure names
 * its case. The preview test takes clock readings before and after the call, so the time stamp in
 * the call id can be checked without a fixed clock.
 */
#include "notify/call_data.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace nn = norvane::notify;

TEST(SanitizeWindowLabel, MapsEachCharacter) {
    struct Case {
        std::string in, out;
    };
    // Letters and numbers of any script are kept, while a symbol, space, punctuation mark, stray
    // byte or truncated sequence each becomes a single "_".
    const Case cases[] = {
        {"", ""},
        {"abc-123", "abc-123"},
        {"ab:12/x y", "ab_12_x_y"},
        {"a_b", "a_b"},
        {"CA0f8e2c:rt/9", "CA0f8e2c_rt_9"},
        {"é", "é"},      // Latin letter
        {"жук", "жук"},  // Cyrillic letters
        {"٣", "٣"},      // Arabic-Indic digit
        {"Ⅻ½", "Ⅻ½"},    // letter number, other number
        {"漢字", "漢字"},
        {"a😀b", "a_b"},       // symbol outside the BMP: one "_"
        {"x\u00A0y", "x_y"},  // no-break space
        {"../..", "_____"},
        {std::string("a\xff"
                     "b"),
         "a_b"},  // stray byte
        {std::string("a\xe2\x82"
                     "b"),
         "a_b"},  // truncated sequence
    };
    for (const auto& c : cases) EXPECT_EQ(nn::sanitize_window_label(c.in), c.out) << c.in;
    // The notification label is "notification_" followed by the sanitized id, so "ab:1" becomes
    // "ab_1".
    EXPECT_EQ(nn::notification_window_label("ab:1"), "notification_ab_1");
}

TEST(ShortCallTag, CutsAtEightBytesWithoutSplittingCharacters) {
    struct Case {
        std::string in, out;
    };
    // Empty input still gets the "call-" prefix; "é" is two bytes, which in "abcdefgé" are bytes 8
    // and 9, so the cut drops back to seven bytes, while in "abcdeféx" they are bytes 7 and 8 and
    // are kept.
    const Case cases[] = {
        {"", "call-"},
        {"abcde", "call-abcde"},
        {"abcdefgh", "call-abcdefgh"},
        {"abcdefghijk", "call-abcdefgh"},
        {"abcdefgé", "call-abcdefg"},  // é would straddle byte 8
        {"abcdeféx", "call-abcdefé"},  // é ends exactly at byte 8
    };
    for (const auto& c : cases) EXPECT_EQ(nn::short_call_tag(c.in), c.out) << c.in;
}

TEST(TestCallData, IsThePreviewCallOfNow) {
    using namespace std::chrono;
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto data = nn::make_test_call_data();
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

    EXPECT_EQ(data.caller_name, "Test Caller");
    EXPECT_EQ(data.from, "+1 (555) 123-4567");
    EXPECT_EQ(data.to, "+1 (555) 987-6543");
    ASSERT_TRUE(data.call_id.starts_with("test_"));
    // Skipping the five bytes of "test_" leaves the seconds since the epoch, which must lie
    // between the two clock readings taken around the call.
    const auto stamp = std::stoll(data.call_id.substr(5));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(data.company, "Test Company Inc.");
    EXPECT_EQ(data.contact_type, "crm");
    EXPECT_TRUE(data.email.has_value());
    EXPECT_FALSE(data.action_url.has_value());
    EXPECT_FALSE(data.avatar_url.has_value());
}

TEST(CallNotificationConversion, DropsToAndCopiesId) {
    // Positional initialization follows the struct's field order, so the third value "+2" is the
    // to number, which the conversion drops.
    nn::CallNotificationData d{"Ann", "+1", "+2", "id-1", "https://crm/x", "a@b", "Co", "crm", "/tmp/a.png"};
    const auto n = nn::to_call_notification(std::move(d));
    EXPECT_EQ(n.id, "id-1");
    EXPECT_EQ(n.caller_name, "Ann");
    EXPECT_EQ(n.from, "+1");
    EXPECT_EQ(n.action_url, "https://crm/x");
    EXPECT_EQ(n.email, "a@b");
    EXPECT_EQ(n.company, "Co");
    EXPECT_EQ(n.contact_type, "crm");
    EXPECT_EQ(n.avatar_url, "/tmp/a.png");
}
