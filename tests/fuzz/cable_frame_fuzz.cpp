// A received ActionCable text frame, down to the incoming-call records and the log texts made
// from a call message.
#include "connection/event_handler.hpp"
#include "core/records/cable.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = core::read_action_cable_message(fuzz::as_text(data, size));
    if (!frame) return 0;
    // Whatever was read is written back and read again the same.
    auto again = core::read_action_cable_message(core::serialize_action_cable_message(*frame));
    fuzz::require(again && *again == *frame, "a frame read back differs");
    if (!frame->message) return 0;
    const auto& message = *frame->message;
    (void)core::read_incoming_call_event(message);
    (void)connection::caller_display_text(message);
    (void)connection::caller_log_line("id", "Call ended", message);
    return 0;
}
