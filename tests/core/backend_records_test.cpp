/*
 * Checks the readers and writers for the backend's JSON replies and requests. Each reader takes
 * raw text and returns a value or an error string, and each writer emits keys in its own fixed
 * order. Most activation cases start from one valid reply and change a single fragment of it, so a
 * failing row points at one rule. The tests require that records read from objects or positional
 * arrays, skip unknown keys, refuse repeated or case-changed known keys, and refuse anything but
 * whitespace after the value.
 */
#include "core/records/backend.hpp"

#include <string>

#include <gtest/gtest.h>

namespace norvane::core {
namespace {

const char* kActivate = R"({"token":"t","websocket_url":"wss://w","user":{"id":42,"name":"N","email":"e@x"},)"
                        R"("expires_at":"2030-01-01T00:00:00Z","teams_app_url":"https://teams"})";

// Swaps only the first occurrence of replace_from. The fragment must occur in kActivate: a miss
// makes find return npos, and std::string::replace then throws std::out_of_range instead of
// failing a check.
std::string activate_with(const std::string& replace_from, const std::string& replace_to) {
    std::string body = kActivate;
    body.replace(body.find(replace_from), replace_from.size(), replace_to);
    return body;
}

TEST(BackendRecords, ActivateResponseReads) {
    auto r = read_activate_response(kActivate);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->token, "t");
    EXPECT_EQ(r->user, (UserInfo{42, "N", "e@x"}));
    EXPECT_EQ(r->teams_app_url, "https://teams");
}

// Each row changes one fragment and says whether reading must still succeed. The id must be an
// integer that fits int64, so 9223372036854775807 passes and one more fails, and a fraction, an
// exponent or quotes are refused. user is required and may not be null, while teams_app_url may be
// absent or null.
TEST(BackendRecords, ActivateResponseCases) {
    const struct {
        const char* what;
        std::string body;
        bool ok;
    } table[] = {
        {"unknown object key", activate_with(R"("token":"t",)", R"("token":"t","extra":{"a":[1,null]},)"), true},
        {"teams url missing", activate_with(R"(,"teams_app_url":"https://teams")", ""), true},
        {"teams url null", activate_with(R"("https://teams")", "null"), true},
        {"id negative", activate_with(R"("id":42)", R"("id":-7)"), true},
        {"id int64 max", activate_with(R"("id":42)", R"("id":9223372036854775807)"), true},
        {"id beyond int64", activate_with(R"("id":42)", R"("id":9223372036854775808)"), false},
        {"id fractional", activate_with(R"("id":42)", R"("id":42.5)"), false},
        {"id exponent", activate_with(R"("id":42)", R"("id":1e3)"), false},
        {"id digits string", activate_with(R"("id":42)", R"("id":"42")"), false},
        {"user null", activate_with(R"({"id":42,"name":"N","email":"e@x"})", "null"), false},
        {"user missing", activate_with(R"("user":{"id":42,"name":"N","email":"e@x"},)", ""), false},
        {"token repeated", activate_with(R"("token":"t",)", R"("token":"t","token":"t",)"), false},
        {"token in other case", activate_with(R"("token":)", R"("Token":)"), false},
        {"trailing whitespace", std::string(kActivate) + " \r\n\t", true},
        {"trailing text", std::string(kActivate) + " x", false},
        {"empty body", "", false},
    };
    for (const auto& row : table) {
        auto r = read_activate_response(row.body);
        // The error text goes into the failure message, so a wrong row shows why it was refused.
        EXPECT_EQ(r.has_value(), row.ok) << row.what << ": " << (r ? std::string("read") : r.error());
    }
    // An empty string is kept as an empty value. A missing key is different: it leaves
    // teams_app_url unset, as the next check shows.
    auto empty_url = read_activate_response(activate_with(R"("https://teams")", R"("")"));
    ASSERT_TRUE(empty_url);
    EXPECT_EQ(empty_url->teams_app_url, "");
    EXPECT_FALSE(read_activate_response(activate_with(R"(,"teams_app_url":"https://teams")", ""))->teams_app_url);
}

TEST(BackendRecords, DeviceStatusRoundTrip) {
    // Keys arrive in another order than they are written, with unknown keys at the top level and
    // inside websocket. This shows that reading skips both and writing uses its own order.
    const std::string body =
        R"({"websocket":{"channel":"C","url":"wss://w","x":1},"active":true,"device_id":"d","device_name":"n",)"
        R"("platform":"linux","app_version":"1.5.0","last_seen_at":"l","activated_at":"a","token_expires_at":"t",)"
        R"("user":{"email":"e","id":7,"name":"N"},"unknown":[1]})";
    auto r = read_device_status(body);
    ASSERT_TRUE(r) << r.error();
    // The writer puts user as id, name, email and websocket as url, channel. It drops the unknown
    // keys and writes the absent teams_app_url as null rather than leaving it out.
    EXPECT_EQ(serialize_device_status(*r),
              R"({"device_id":"d","device_name":"n","platform":"linux","app_version":"1.5.0","active":true,)"
              R"("last_seen_at":"l","activated_at":"a","token_expires_at":"t","user":{"id":7,"name":"N","email":"e"},)"
              R"("websocket":{"url":"wss://w","channel":"C"},"teams_app_url":null})");

    // Each row breaks one required field. active must be a JSON boolean, so a string, a number and
    // null all fail, and user and websocket may be neither null nor missing.
    const struct {
        const char* from;
        const char* to;
    } broken[] = {{R"("active":true)", R"("active":"true")"},
                  {R"("active":true)", R"("active":1)"},
                  {R"("active":true)", R"("active":null)"},
                  {R"({"email":"e","id":7,"name":"N"})", "null"},
                  {R"({"channel":"C","url":"wss://w","x":1})", "null"},
                  {R"("websocket":{"channel":"C","url":"wss://w","x":1},)", ""}};
    for (const auto& row : broken) {
        std::string bad = body;
        bad.replace(bad.find(row.from), std::string(row.from).size(), row.to);
        EXPECT_FALSE(read_device_status(bad)) << bad;
    }
}

TEST(BackendRecords, SmallRepliesAndArrays) {
    // The refresh reply in array form needs exactly its two fields, so one or three elements are
    // refused.
    auto refresh = read_refresh_token_response(R"(["tok","2030-01-01T00:00:00Z"])");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(*refresh, (RefreshTokenResponse{"tok", "2030-01-01T00:00:00Z"}));
    EXPECT_FALSE(read_refresh_token_response(R"(["tok"])"));
    EXPECT_FALSE(read_refresh_token_response(R"(["tok","e","x"])"));

    // The optional last field may be left out of the array form, the required ones may not.
    EXPECT_TRUE(read_activate_response(R"(["t","w",[1,"n","e"],"x"])"));
    EXPECT_TRUE(read_activate_response(R"(["t","w",[1,"n","e"],"x",null])"));
    EXPECT_FALSE(read_activate_response(R"(["t","w",[1,"n","e"]])"));

    // Only the error key is needed. status and details are unknown keys and are skipped, while an
    // object without error fails.
    auto err = read_error_response(R"({"status":500,"error":"boom","details":{}})");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->error, "boom");
    EXPECT_FALSE(read_error_response(R"({"message":"boom"})"));
    // debug_text quotes the message and escapes quotes, backslashes and newlines, so the input's
    // newline shows as the two characters backslash and n.
    EXPECT_EQ(debug_text(ErrorResponse{"HTTP 500"}), R"(ErrorResponse { error: "HTTP 500" })");
    EXPECT_EQ(debug_text(ErrorResponse{"a\"b\\c\nd"}), R"(ErrorResponse { error: "a\"b\\c\nd" })");
}

TEST(BackendRecords, WritersKeepKeyOrder) {
    // Positional fields in the order device_id, device_name, machine_id, platform, app_version,
    // the same order the writer uses for keys.
    const DeviceInfo info{"id-1", "host", "mach", "linux", "1.5.0"};
    EXPECT_EQ(
        serialize_device_info(info),
        R"({"device_id":"id-1","device_name":"host","machine_id":"mach","platform":"linux","app_version":"1.5.0"})");
    // ActivationRequest::from puts the code first and then the device fields, flattened into the
    // same object.
    EXPECT_EQ(serialize_activation_request(ActivationRequest::from("ABCD1234", info)),
              R"({"code":"ABCD1234","device_id":"id-1","device_name":"host","machine_id":"mach",)"
              R"("platform":"linux","app_version":"1.5.0"})");
}

}  // namespace
}  // namespace norvane::core
