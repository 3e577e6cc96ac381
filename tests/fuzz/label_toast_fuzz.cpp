// Server texts that become window labels, log tags and desktop-notification content.
#include <algorithm>

#include "core/utf8.hpp"
#include "fuzz_input.hpp"
#include "notify/call_data.hpp"
#include "notify/toast.hpp"

using namespace norvane;

namespace {

// True when s has no raw '<', '>', '"' or '\'', no control byte other than tab, newline or
// carriage return, and each '&' starts one of the five predefined XML entities; for example
// "a&amp;b" passes and "a&b" fails.
bool escaped_for_xml(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '<' || c == '>' || c == '"' || c == '\'') return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == '&') {
            const auto rest = s.substr(i);
            if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
                !rest.starts_with("&quot;") && !rest.starts_with("&apos;"))
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const std::string label = notify::sanitize_window_label(text);
    fuzz::require(core::is_valid_utf8(label), "a window label is not UTF-8");
    // Bytes of 0x80 and above pass, since they make up multibyte UTF-8 characters such as letters
    // of other scripts; only ASCII bytes are limited to letters, digits, '-' and '_'.
    fuzz::require(std::none_of(label.begin(), label.end(),
                               [](char c) {
                                   const auto u = static_cast<unsigned char>(c);
                                   return u < 0x80 && !std::isalnum(u) && c != '-' && c != '_';
                               }),
                  "a window label keeps a character outside letters, digits, '-' and '_'");
    const std::string tag = notify::short_call_tag(text);
    // Checked only for valid input, because a tag cut from invalid bytes cannot be required to be
    // valid.
    if (core::is_valid_utf8(text)) fuzz::require(core::is_valid_utf8(tag), "a call tag splits a character");

    fuzz::require(escaped_for_xml(notify::xml_escape(text)), "toast text is not escaped");
    // Splitting the input in three fields: the toast keeps its element structure.
    const auto third = text.size() / 3;
    notify::CallNotification n;
    n.id = std::string(text.substr(0, third));
    n.caller_name = std::string(text.substr(third, third));
    n.from = std::string(text.substr(2 * third));
    notify::CallNotification plain;
    plain.id = plain.caller_name = plain.from = "x";
    const auto elements = [](const std::string& xml) { return std::count(xml.begin(), xml.end(), '<'); };
    fuzz::require(elements(notify::build_call_toast(n, std::nullopt).xml) ==
                      elements(notify::build_call_toast(plain, std::nullopt).xml),
                  "a server text changes the toast's elements");

    // When parsing succeeds, joining action and call_id with ':' must give back the whole input.
    if (auto args = notify::parse_toast_arguments(text))
        fuzz::require(args->action + ":" + args->call_id == text, "toast arguments do not split at the first ':'");
    return 0;
}
