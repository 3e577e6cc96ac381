#pragma once
// The ActionCable frame (every WebSocket text frame, both ways) and the records of an
// incoming-call push.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace norvane::core {

inline constexpr std::string_view kNotificationsChannel = "NotificationsChannel";

struct ActionCableMessage {
    std::optional<std::string> command;     // client frames: "subscribe" or "message"
    std::optional<std::string> identifier;  // channel identifier, itself compact JSON text
    std::optional<std::string> data;        // client action frames: the action, compact JSON text
    std::optional<std::string> type;        // server control type
    std::optional<nlohmann::json> message;  // server payload, any JSON value (never null)

    bool operator==(const ActionCableMessage&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = ActionCableMessage;
        return json::record("ActionCableMessage", field("command", &R::command), field("identifier", &R::identifier),
                            field("data", &R::data), field("type", &R::type), field("message", &R::message))
            .omit_absent();
    }
};

// Reads one received text frame.
Result<ActionCableMessage> read_action_cable_message(std::string_view text);
// Compact JSON text of a frame; absent fields are left out.
std::string serialize_action_cable_message(const ActionCableMessage& frame);

// {"channel":"NotificationsChannel"}
std::string channel_identifier();
// Frame that subscribes to the notifications channel.
ActionCableMessage subscription_frame();
// Frame that performs a channel action. `action` holds the action's own fields; its key
// "action" is set to `name`. Keys come out in byte order.
ActionCableMessage action_frame(std::string_view name, nlohmann::json fields = nlohmann::json::object());

struct IncomingCallData {
    std::optional<std::string> call_id;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> caller_name;
    std::optional<std::string> timestamp;
    std::optional<std::string> action_url;

    bool operator==(const IncomingCallData&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = IncomingCallData;
        return json::record("IncomingCallData", field("call_id", &R::call_id).also_named("server_call_id"),
                            field("from", &R::from).also_named("from_number"),
                            field("to", &R::to).also_named("to_number"), field("caller_name", &R::caller_name),
                            field("timestamp", &R::timestamp), field("action_url", &R::action_url));
    }
};

struct ResolvedContactMetadata {
    std::optional<std::string> action_url;
    std::optional<std::string> email;

    bool operator==(const ResolvedContactMetadata&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = ResolvedContactMetadata;
        return json::record("ResolvedContactMetadata", field("action_url", &R::action_url), field("email", &R::email));
    }
};

struct ResolvedContact {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> company;
    std::optional<std::string> source;
    std::optional<std::string> avatar_url;
    std::optional<ResolvedContactMetadata> metadata;

    bool operator==(const ResolvedContact&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = ResolvedContact;
        return json::record("ResolvedContact", field("type", &R::type), field("id", &R::id), field("name", &R::name),
                            field("company", &R::company), field("source", &R::source),
                            field("avatar_url", &R::avatar_url), field("metadata", &R::metadata));
    }
};

struct IncomingCallEvent {
    std::string type;
    IncomingCallData data;
    std::optional<ResolvedContact> resolved_contact;

    bool operator==(const IncomingCallEvent&) const = default;

    static constexpr auto json_record() {
        using json::field;
        using R = IncomingCallEvent;
        return json::record("IncomingCallEvent", field("type", &R::type), field("data", &R::data),
                            field("resolved_contact", &R::resolved_contact));
    }
};

// Reads the `message` of an `incoming_call` frame as already parsed.
Result<IncomingCallEvent> read_incoming_call_event(const nlohmann::json& message);

}  // namespace norvane::core
