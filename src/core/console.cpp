#include "core/console.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace norvane {
namespace {
std::mutex console_mutex;

void write_line(std::FILE* stream, std::string_view text) {
    std::string line = escape_controls(text);
    line.push_back('\n');
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// The UTF-8 form of a Unicode direction control at text[i] (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069): its code point, else 0. Printed raw, these reorder the rest of
// the line on screen, so outside text could make a line read other than it is.
char32_t direction_control_at(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (byte(0) == 0xd8 && byte(1) == 0x9c) return U'\u061c';
    if (byte(0) != 0xe2) return 0;
    const char32_t cp = (char32_t{0x2} << 12) | (char32_t(byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    if ((byte(1) & 0xc0) != 0x80 || (byte(2) & 0xc0) != 0x80) return 0;
    if (cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)) return cp;
    return 0;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const char32_t cp = direction_control_at(text, i)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            i += cp < 0x800 ? 1 : 2;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: terminals read some of them as escape sequences too
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void console_line(std::string_view text) { write_line(stdout, text); }
void console_error(std::string_view text) { write_line(stderr, text); }

}  // namespace norvane
