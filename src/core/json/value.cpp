/*
 * Binds parsed JSON nodes to typed fields and writes those fields back as JSON text. The
 * `bind_scalar` overloads each check the node's kind and range. They fill the output only on
 * success and otherwise return a message that combines `describe` and `position_suffix`. An
 * invalid type means the node has the wrong kind; an invalid value means the kind is right but the
 * number is out of range. The `write_scalar` overloads are the reverse path. The record helpers at
 * the end build the shape, length and field messages for whole records.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"

namespace norvane::core::json::detail {
namespace {

Result<void> wrong_type(const Node& n, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}{}", describe(n), expected, position_suffix(n)));
}

Result<void> wrong_value(const Node& n, std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}{}", describe(n), expected, position_suffix(n)));
}

}  // namespace

Result<void> bind_scalar(const Node& n, bool& out) {
    if (n.kind != Node::Kind::boolean) return wrong_type(n, "a boolean");
    out = n.boolean;
    return {};
}

Result<void> bind_scalar(const Node& n, std::string& out) {
    if (n.kind != Node::Kind::string) return wrong_type(n, "a string");
    out = n.text;
    return {};
}

// An integer node is rounded to the nearest float, so 16777217 becomes 16777216.0f. Any node that
// is not a number fails as an invalid type.
Result<void> bind_scalar(const Node& n, float& out) {
    constexpr std::string_view expected = "a 32-bit float";
    switch (n.kind) {
        case Node::Kind::integer: out = static_cast<float>(n.integer); return {};
        case Node::Kind::unsigned_integer: out = static_cast<float>(n.unsigned_integer); return {};
        case Node::Kind::floating: {
            // Straight from the literal to the nearest float: no double rounding, no locale.
            float value = 0.0f;
            const char* begin = n.text.data();
            const char* end = begin + n.text.size();
            // `from_chars` reads the original literal text. A failure or a partial read falls
            // through to the fallbacks below, which use the node's double value.
            auto [ptr, ec] = std::from_chars(begin, end, value);
            if (ec == std::errc() && ptr == end) {
                out = value;
                return {};
            }
            // For example, "1e-50" is out of float range for `from_chars`, but its magnitude is
            // below 1, so the cast from the double yields 0.0f instead of an error.
            if (std::fabs(n.floating) < 1.0) {  // underflow: the nearest float is tiny or zero
                out = static_cast<float>(n.floating);
                return {};
            }
            // Any other rejected literal whose double still fits in the float range is narrowed
            // from the double. Something like "1e39" is beyond it and ends as an invalid value.
            if (std::fabs(n.floating) <= std::numeric_limits<float>::max()) {
                out = static_cast<float>(n.floating);
                return {};
            }
            return wrong_value(n, "a number within the 32-bit float range");
        }
        default: return wrong_type(n, expected);
    }
}

// A signed integer node is also accepted when it lies in 0..4294967295. For example, -1 or
// 4294967296 gives an invalid value, not an invalid type.
Result<void> bind_scalar(const Node& n, std::uint32_t& out) {
    constexpr std::string_view expected = "an integer from 0 to 4294967295";
    if (n.kind == Node::Kind::unsigned_integer) {
        if (n.unsigned_integer > std::numeric_limits<std::uint32_t>::max()) return wrong_value(n, expected);
        out = static_cast<std::uint32_t>(n.unsigned_integer);
        return {};
    }
    if (n.kind == Node::Kind::integer) {
        if (n.integer < 0 || n.integer > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
            return wrong_value(n, expected);
        out = static_cast<std::uint32_t>(n.integer);
        return {};
    }
    return wrong_type(n, expected);
}

Result<void> bind_scalar(const Node& n, std::int64_t& out) {
    constexpr std::string_view expected = "a 64-bit signed integer";
    if (n.kind == Node::Kind::integer) {
        out = n.integer;
        return {};
    }
    // Unsigned nodes above 9223372036854775807 cannot be represented and are rejected instead of
    // wrapping.
    if (n.kind == Node::Kind::unsigned_integer) {
        if (n.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return wrong_value(n, expected);
        out = static_cast<std::int64_t>(n.unsigned_integer);
        return {};
    }
    return wrong_type(n, expected);
}

// Never fails: every node kind converts to a generic value.
Result<void> bind_scalar(const Node& n, nlohmann::json& out) {
    out = node_to_json(n);
    return {};
}

void write_scalar(std::string& out, bool v) { out += v ? "true" : "false"; }
void write_scalar(std::string& out, const std::string& v) { append_string(out, v); }
void write_scalar(std::string& out, float v) { append_float(out, v); }
void write_scalar(std::string& out, std::uint32_t v) { out += std::to_string(v); }
void write_scalar(std::string& out, std::int64_t v) { out += std::to_string(v); }
// Generic values are written compact, with keys in ascending byte order, through `dump_compact`.
void write_scalar(std::string& out, const nlohmann::json& v) { out += dump_compact(v); }

// Produces text such as "struct Name with 3 elements", which the shape and length errors share.
std::string record_expectation(std::string_view name, std::size_t fields) {
    return fmt::format("struct {} with {} elements", name, fields);
}

Result<void> wrong_shape(const Node& n, std::string_view name, std::size_t fields) {
    return wrong_type(n, record_expectation(name, fields));
}

Result<void> wrong_length(const Node& n, std::string_view name, std::size_t fields) {
    // Reports the node's actual item count next to the expected field count.
    return fail(fmt::format("invalid length {}, expected {}{}", n.items.size(), record_expectation(name, fields),
                            position_suffix(n)));
}

Result<void> duplicate_field(const Node& at, std::string_view name) {
    return fail(fmt::format("duplicate field `{}`{}", name, position_suffix(at)));
}

Result<void> missing_field(const Node& at, std::string_view name) {
    return fail(fmt::format("missing field `{}`{}", name, position_suffix(at)));
}

}  // namespace norvane::core::json::detail
