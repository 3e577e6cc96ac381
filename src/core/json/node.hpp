#pragma once
// A parsed JSON value that keeps what nlohmann's DOM throws away: every member of an object
// in text order (repeated keys included) and where each value sat in the text. Records are
// bound from this tree, so a repeated known key can be refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace norvane::core::json {

struct Member;

struct Node {
    enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string text;             // string value, or the literal text of a floating number
    std::vector<Node> items;      // array elements
    std::vector<Member> members;  // object members in text order, repeats kept
    std::uint32_t line = 0;       // 1-based; 0 when the value did not come from text
    std::uint32_t column = 0;
};

struct Member {
    std::string key;
    Node value;
};

// Nesting deeper than this is refused: outside input must not exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one whole JSON text: only whitespace may surround the value, a byte-order mark fails.
Result<Node> parse_node(std::string_view text);

// The tree of an already parsed value (no positions, no repeated keys).
Node node_from_json(const nlohmann::json& value);

// The plain value of a tree; of repeated keys the last one wins.
nlohmann::json node_to_json(const Node& node);

// " at line L column C" for nodes read from text, empty otherwise.
std::string position_suffix(const Node& node);

// Short description of a value for error texts, e.g. `string "abc"`, `integer 5`, `map`.
std::string describe(const Node& node);

}  // namespace norvane::core::json
