/*
 * Parses RFC 3339 date-times into UTC nanoseconds, field by field, with one running position. It
 * also formats time points as UTC with microseconds. The helpers digits and expect move the
 * position only on success, so parse_rfc3339 can stop at the first mismatch and return nothing.
 */
#include "core/rfc3339.hpp"

#include <fmt/format.h>

namespace norvane::core {
namespace {

// Reads exactly `n` ASCII digits at `pos`; advances `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, int n) {
    // Checked before reading, so a short text such as "202" fails instead of reading past the end.
    // n is at most 4, so v cannot overflow.
    if (pos + static_cast<std::size_t>(n) > s.size()) return std::nullopt;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + static_cast<std::size_t>(i)];
        // Signs and spaces are refused: "+123" is not a year.
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(n);
    return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    // On a mismatch pos stays where it was.
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<UtcNanos> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    std::size_t pos = 0;
    auto year = digits(s, pos, 4);
    if (!year || !expect(s, pos, '-')) return std::nullopt;
    auto month = digits(s, pos, 2);
    if (!month || !expect(s, pos, '-')) return std::nullopt;
    auto day = digits(s, pos, 2);
    if (!day) return std::nullopt;
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
    ++pos;
    auto hour = digits(s, pos, 2);
    if (!hour || !expect(s, pos, ':')) return std::nullopt;
    auto minute = digits(s, pos, 2);
    if (!minute || !expect(s, pos, ':')) return std::nullopt;
    auto second = digits(s, pos, 2);
    if (!second) return std::nullopt;

    nanoseconds fraction{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t ns = 0;
        int kept = 0;
        // Every digit is consumed, but only the first nine count: ".1234567891" keeps 123456789
        // ns.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (kept < 9) {
                ns = ns * 10 + (s[pos] - '0');
                ++kept;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;  // "." must be followed by a digit
        // Pads to nine digits: ".5" gives 5, then 500000000 ns.
        for (; kept < 9; ++kept) ns *= 10;
        fraction = nanoseconds{ns};
    }

    if (pos >= s.size()) return std::nullopt;  // the offset is required
    minutes offset{0};
    char z = s[pos];
    if (z == 'Z' || z == 'z') {
        ++pos;
    } else if (z == '+' || z == '-') {
        ++pos;
        auto oh = digits(s, pos, 2);
        if (!oh || !expect(s, pos, ':')) return std::nullopt;
        auto om = digits(s, pos, 2);
        // Offsets above 23:59 are refused. "+05:30" gives 330 minutes, and "-05:30" gives -330.
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours{*oh} + minutes{*om};
        if (z == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    // Trailing characters, even a single space, make the text invalid.
    if (pos != s.size()) return std::nullopt;

    year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                       std::chrono::day{static_cast<unsigned>(*day)}};
    // Calendar check: "2023-02-29" and month 13 fail here.
    if (!ymd.ok()) return std::nullopt;
    // Second 60 passes. "23:59:60Z" becomes midnight of the next day, because 60 seconds are
    // added.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    // Nanoseconds since 1970 only reach from 1677 to 2262, and a difference to now overflows
    // sooner: a far-off instant ("9999-12-31T23:59:59Z" as "never expires") is held at a
    // bound that keeps every comparison with a present-day clock right.
    sys_seconds t = sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
    constexpr sys_seconds earliest = sys_days{std::chrono::year{1830} / 1 / 1};
    constexpr sys_seconds latest = sys_days{std::chrono::year{2250} / 1 / 1};
    // Clamped instants carry no fraction; the fraction is added only inside the bounds. As an
    // example of the offset step, "2030-01-01T01:00:00+02:00" gives 2029-12-31T23:00:00Z.
    if (t < earliest) return UtcNanos{earliest};
    if (t > latest) return UtcNanos{latest};
    return UtcNanos{t} + fraction;
}

std::string format_rfc3339_micros(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rather than a cast, so instants before 1970 still split into a valid day and a
    // non-negative time of day.
    auto us = floor<microseconds>(t);
    auto day = floor<days>(us);
    year_month_day ymd{day};
    // us - day lies in [0, 24h), so hh_mm_ss yields plain fields, and its subseconds are
    // microseconds printed as six digits. For example, 1.5 s after 1970 gives
    // "1970-01-01T00:00:01.500000Z".
    hh_mm_ss hms{us - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

}  // namespace norvane::core
