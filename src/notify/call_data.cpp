/*
 * Builds the settings page's preview call, turns a call id into a window label and a short log
 * tag, and moves engine call data into what a provider shows. The window label is decoded per code
 * point with ICU, so each character is kept or replaced as a whole.
 */
#include "notify/call_data.hpp"

#include <chrono>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/utf8.hpp"

namespace norvane::notify {

CallNotificationData make_test_call_data() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    CallNotificationData data;
    data.caller_name = "Test Caller";
    data.from = "+1 (555) 123-4567";
    data.to = "+1 (555) 987-6543";
    // The id changes once per second, so two previews within the same second share a call id and
    // therefore a window label.
    data.call_id = "test_" + std::to_string(seconds);
    data.email = "test.caller@example.com";
    data.company = "Test Company Inc.";
    data.contact_type = "crm";
    return data;
}

namespace {

bool keeps(UChar32 c) {
    if (c == '-') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

}  // namespace

std::string sanitize_window_label(std::string_view call_id) {
    std::string out;
    out.reserve(call_id.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(call_id.data());
    const auto length = static_cast<std::int32_t>(call_id.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one code point, or past the ill-formed bytes with c set negative.
        // For example, "é" (two bytes) is appended whole, while a lone continuation byte or a
        // space becomes one "_".
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && keeps(c))
            out.append(call_id.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out.push_back('_');
    }
    return out;
}

std::string notification_window_label(std::string_view call_id) {
    return "notification_" + sanitize_window_label(call_id);
}

std::string short_call_tag(std::string_view call_id) {
    // An id shorter than 8 bytes is taken whole. "test_1234567890" gives "call-test_123", and a
    // character straddling byte 8 is dropped entirely.
    return "call-" + std::string(call_id.substr(0, core::utf8_boundary_before(call_id, 8)));
}

CallNotification to_call_notification(CallNotificationData data) {
    CallNotification n;
    n.id = data.call_id;
    n.caller_name = std::move(data.caller_name);
    n.from = std::move(data.from);
    n.avatar_url = std::move(data.avatar_url);
    n.company = std::move(data.company);
    n.action_url = std::move(data.action_url);
    n.email = std::move(data.email);
    n.contact_type = std::move(data.contact_type);
    return n;
}

}  // namespace norvane::notify
