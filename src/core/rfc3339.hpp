#pragma once
// RFC 3339 date-time texts: reading token expiry times, writing log timestamps.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::core {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads "YYYY-MM-DD" + ("T" | "t" | " ") + "hh:mm:ss" + optional ".fraction" + ("Z" | "z" |
// "+hh:mm" | "-hh:mm"). Calendar-checked (month lengths, leap years); a leap second (":60")
// is accepted and lands on the following second. Fractions beyond nanoseconds are truncated.
// Returns the instant in UTC, or nothing when the text is not such a date-time. Instants
// before 1830 or after 2250 are returned as that bound, so differences to now never overflow.
std::optional<UtcNanos> parse_rfc3339(std::string_view text);

// "2030-01-31T12:34:56.123456Z": UTC with exactly six fractional digits.
std::string format_rfc3339_micros(std::chrono::system_clock::time_point t);

}  // namespace norvane::core
