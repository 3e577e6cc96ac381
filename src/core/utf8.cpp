/*
 * Validates UTF-8 one sequence at a time with utf8_sequence_length, which the validator, the lossy
 * repair and the character-count prefix all share. The boundary helpers look only at
 * continuation-byte bits and validate nothing.
 */
#include "core/utf8.hpp"

#include <algorithm>

namespace norvane::core {

// Length of the well-formed sequence starting at i, or 0 for a bad lead byte, a truncated sequence
// or a bad continuation byte; i must be below text.size(). Lead bytes 0xC0, 0xC1 and those above
// 0xF4 are refused because they start only overlong or out-of-range forms.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len;
    // The lead byte narrows this range. For example, E0 80 80 is refused because after E0 the
    // second byte must lie in A0..BF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // returns 0 without reading past the text.
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each invalid byte, not each invalid sequence, becomes one U+FFFD, and scanning resumes at the
// next byte. For example, E2 82 41 gives two replacements and then "A".
std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {
bool is_continuation(std::string_view text, std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}
}  // namespace

// Clamps pos to the size and moves back to a byte that is not a continuation byte; pos == size
// stays at size.
std::size_t utf8_boundary_before(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos > 0 && is_continuation(text, pos)) --pos;
    return pos;
}

// Moves forward past continuation bytes and stops at the end of the text.
std::size_t utf8_boundary_after(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (is_continuation(text, pos)) ++pos;
    return pos;
}

// An invalid byte counts as one character. An n above the character count returns the whole text.
std::string_view utf8_first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        const std::size_t len = utf8_sequence_length(text, i);
        i += len == 0 ? 1 : len;
    }
    return text.substr(0, i);
}

}  // namespace norvane::core
