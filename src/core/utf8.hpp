#pragma once
// UTF-8 checks for texts that came from files or the network.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane::core {

// Length of the well-formed UTF-8 sequence starting at text[i] (1-4), or 0 when the bytes
// there are not one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut off).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Where to cut a text without splitting a character: the nearest position at or before
// (at or after) byte `pos` that is not inside a multi-byte sequence; never beyond the end.
std::size_t utf8_boundary_before(std::string_view text, std::size_t pos);
std::size_t utf8_boundary_after(std::string_view text, std::size_t pos);

// The first `n` characters (not bytes); a byte that starts no well-formed character counts as one.
std::string_view utf8_first_chars(std::string_view text, std::size_t n);

}  // namespace norvane::core
