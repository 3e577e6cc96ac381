#pragma once
// Low-level JSON text pieces shared by the record writer and by code that builds generic values.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace norvane::core::json {

// Appends `text` as a JSON string: quotation mark, backslash and characters below U+0020
// escaped, everything else as UTF-8 (an invalid UTF-8 sequence becomes U+FFFD).
void append_string(std::string& out, std::string_view text);

// Appends the shortest decimal form that reads back as the same 32-bit float, with ".0" on
// whole values ("0.1", "1.0", "1e+20"). Independent of the C locale. An infinity is written
// as the largest finite float of its sign and NaN as 0.0, so the output always reads back.
void append_float(std::string& out, float value);

// Generic values (action data, channel identifiers, event payloads, log entries): compact,
// keys in ascending byte order (nlohmann::json's object is a std::map, which sorts by bytes).
std::string dump_compact(const nlohmann::json& value);

// The same with a two-space indent.
std::string dump_pretty(const nlohmann::json& value);

// One whole JSON text into a plain value (whitespace around it allowed, byte-order mark refused,
// the last of repeated keys kept).
Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace norvane::core::json
