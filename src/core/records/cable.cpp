/*
 * Reads and writes ActionCable frames and builds the client frames for the notifications channel.
 * identifier and data are themselves JSON texts, stored as strings inside the frame.
 */
#include "core/records/cable.hpp"

#include "core/json/text.hpp"

namespace norvane::core {

Result<ActionCableMessage> read_action_cable_message(std::string_view text) {
    return json::read_text<ActionCableMessage>(text);
}

std::string serialize_action_cable_message(const ActionCableMessage& frame) { return json::write(frame); }

// The identifier is rebuilt on each call, so subscribe and action frames carry the same text.
std::string channel_identifier() { return json::dump_compact(nlohmann::json{{"channel", kNotificationsChannel}}); }

ActionCableMessage subscription_frame() {
    ActionCableMessage frame;
    frame.command = "subscribe";
    frame.identifier = channel_identifier();
    return frame;
}

ActionCableMessage action_frame(std::string_view name, nlohmann::json fields) {
    // A non-object argument, such as an array or null, is replaced by an empty object, so data
    // always encodes an object with at least the "action" key.
    if (!fields.is_object()) fields = nlohmann::json::object();
    fields["action"] = name;
    ActionCableMessage frame;
    frame.command = "message";
    frame.identifier = channel_identifier();
    frame.data = json::dump_compact(fields);
    return frame;
}

Result<IncomingCallEvent> read_incoming_call_event(const nlohmann::json& message) {
    return json::read_value<IncomingCallEvent>(message);
}

}  // namespace norvane::core
