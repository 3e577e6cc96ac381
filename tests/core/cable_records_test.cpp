/*
 * Checks how Action Cable frames are read from and written to text, and how an incoming-call
 * message is read from an already parsed JSON value. Frame reading accepts any object whose known
 * keys have the right types and skips the rest, while the message payload stays generic JSON.
 * Writing leaves out absent fields and nests the channel identifier and the action data as JSON
 * encoded inside strings. The incoming-call reader accepts two names for some fields but refuses a
 * message that carries both.
 */
#include "core/records/cable.hpp"

#include <string>

#include <gtest/gtest.h>

namespace norvane::core {
namespace {

// identifier must be a string, since an object is refused. type must be a string and appear once,
// and the text must be a single object with nothing after it.
TEST(CableRecords, FrameReading) {
    const struct {
        const char* what;
        const char* text;
        bool ok;
    } table[] = {
        {"empty object", "{}", true},
        {"only unknown keys", R"({"reason":"x","reconnect":false})", true},
        {"ping", R"({"type":"ping","message":1700000000})", true},
        {"identifier as object", R"({"identifier":{"channel":"NotificationsChannel"}})", false},
        {"repeated type", R"({"type":"ping","type":"ping"})", false},
        {"type as number", R"({"type":5})", false},
        {"trailing junk", R"({"type":"ping"} x)", false},
        {"not an object", R"("welcome")", false},
        {"malformed", R"({"type":)", false},
    };
    for (const auto& row : table) {
        auto r = read_action_cable_message(row.text);
        EXPECT_EQ(r.has_value(), row.ok) << row.what << ": " << (r ? std::string("read") : r.error());
    }
    auto empty = read_action_cable_message(R"({"unknown":1})");
    // An object with only unknown keys reads as a default-constructed message.
    EXPECT_EQ(*empty, ActionCableMessage{});
    auto null_message = read_action_cable_message(R"({"type":"x","message":null})");
    ASSERT_TRUE(null_message);
    // A null message is read as no message at all, not as a stored JSON null.
    EXPECT_FALSE(null_message->message);
}

TEST(CableRecords, MessageKeepsLastOfRepeatedInnerKeys) {
    // Repeated keys inside the generic payload are not refused: the last one wins. Repeated frame
    // keys, by contrast, fail.
    auto r = read_action_cable_message(R"({"message":{"type":"incoming_call","type":"call_ended"}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r->message)["type"], "call_ended");
}

TEST(CableRecords, FrameWriting) {
    // Absent fields are left out, so an empty frame writes as an empty object.
    EXPECT_EQ(serialize_action_cable_message({}), "{}");
    EXPECT_EQ(serialize_action_cable_message(subscription_frame()),
              R"({"command":"subscribe","identifier":"{\"channel\":\"NotificationsChannel\"}"})");
    // The data string holds the action and its arguments with keys sorted by bytes, giving action,
    // call_id, device_id whatever order the pairs came in.
    EXPECT_EQ(serialize_action_cable_message(action_frame("reject_call", {{"device_id", "d"}, {"call_id", "c"}})),
              R"({"command":"message","identifier":"{\"channel\":\"NotificationsChannel\"}",)"
              R"("data":"{\"action\":\"reject_call\",\"call_id\":\"c\",\"device_id\":\"d\"}"})");
    ActionCableMessage server;
    server.type = "confirm_subscription";
    server.message = nlohmann::json{{"b", 1}, {"a", nullptr}};
    // The payload is written with sorted keys and keeps its null member, while the frame keys come
    // out as type then message.
    EXPECT_EQ(serialize_action_cable_message(server), R"({"type":"confirm_subscription","message":{"a":null,"b":1}})");
}

TEST(CableRecords, IncomingCallReading) {
    // Builds an incoming_call message around the given data object. resolved_contact defaults to
    // JSON null.
    const auto call = [](const char* data, const char* contact = "null") {
        return nlohmann::json::parse(std::string(R"({"type":"incoming_call","target_device_id":"x","data":)") + data +
                                     R"(,"resolved_contact":)" + contact + "}");
    };
    const struct {
        const char* what;
        nlohmann::json message;
        bool ok;
    } table[] = {
        {"plain", call(R"({"call_id":"c1","from":"+1","caller_name":"A"})"), true},
        {"both call id names", call(R"({"call_id":"c1","server_call_id":"c2"})"), false},
        {"both from names", call(R"({"from":"1","from_number":"1"})"), false},
        {"numeric timestamp", call(R"({"timestamp":1700000000})"), false},
        {"numeric contact id", call("{}", R"({"id":5})"), false},
        {"null contact", call("{}", "null"), true},
        {"null metadata", call("{}", R"({"metadata":null})"), true},
        {"data null", call("null"), false},
        {"data a string", call(R"("x")"), false},
        {"no data", nlohmann::json{{"type", "incoming_call"}}, false},
        {"no type", nlohmann::json{{"data", nlohmann::json::object()}}, false},
        {"array form", nlohmann::json::parse(R"(["incoming_call",["c1"]])"), true},
    };
    for (const auto& row : table) {
        auto r = read_incoming_call_event(row.message);
        EXPECT_EQ(r.has_value(), row.ok) << row.what << ": " << (r ? std::string("read") : r.error());
    }

    // Aliased names land in the main fields: server_call_id fills call_id and from_number fills
    // from.
    auto aliased =
        read_incoming_call_event(call(R"({"server_call_id":"c9","from_number":"+49","to_number":"+1"})",
                                      R"({"name":"N","metadata":{"email":"e@x","action_url":"https://crm"}})"));
    ASSERT_TRUE(aliased) << aliased.error();
    EXPECT_EQ(aliased->data.call_id, "c9");
    EXPECT_EQ(aliased->data.from, "+49");
    EXPECT_EQ(aliased->data.to, "+1");
    ASSERT_TRUE(aliased->resolved_contact);
    EXPECT_EQ(aliased->resolved_contact->metadata->email, "e@x");

    // A bare string is not a record. The error names the expected shape, a record of three
    // elements, and the test matches that text.
    auto shape = read_incoming_call_event(nlohmann::json("x"));
    ASSERT_FALSE(shape);
    EXPECT_NE(shape.error().find("struct IncomingCallEvent with 3 elements"), std::string::npos) << shape.error();
}

}  // namespace
}  // namespace norvane::core
