/*
 * Parses JSON text into the Node tree by driving nlohmann's SAX parser through CountingIterator,
 * which updates a shared Position on every byte taken; TreeBuilder reads that Position as each
 * event arrives to stamp line and column on the node it makes. TreeBuilder keeps a stack of open
 * containers and attaches each finished value to the top frame, or makes it the root when the
 * stack is empty. The Position must outlive both, since they hold only a pointer and a reference
 * to it. Conversions to and from nlohmann::json and the error-text helpers follow.
 */
#include "core/json/node.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace norvane::core::json {
namespace {

struct Position {
    // Line starts at 1 and column at 0, so once the first byte is taken its column is 1.
    std::uint32_t line = 1;
    std::uint32_t column = 0;
    // Before the last byte taken: a number is only known to end once the parser has read
    // the byte after it.
    std::uint32_t previous_line = 1;
    std::uint32_t previous_column = 0;
};

// Feeds the parser byte by byte and keeps the line and column of the last byte it took, so
// the SAX events can be given a place in the text.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, Position* pos) : at_(at), pos_(pos) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        pos_->previous_line = pos_->line;
        pos_->previous_column = pos_->column;
        if (*at_ == '\n') {
            ++pos_->line;
            pos_->column = 0;
        } else {
            ++pos_->column;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    // Compares only the place in the text, so the end iterator matches once the parser reaches it,
    // whatever Position pointer each holds.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    Position* pos_ = nullptr;
};

class TreeBuilder {
public:
    explicit TreeBuilder(const Position& pos) : pos_(pos) {}

    bool null() { return add(make(Node::Kind::null)); }
    bool boolean(bool v) {
        Node n = make(Node::Kind::boolean);
        n.boolean = v;
        return add(std::move(n));
    }
    bool number_integer(std::int64_t v) {
        Node n = make_number(Node::Kind::integer);
        n.integer = v;
        return add(std::move(n));
    }
    bool number_unsigned(std::uint64_t v) {
        Node n = make_number(Node::Kind::unsigned_integer);
        n.unsigned_integer = v;
        return add(std::move(n));
    }
    bool number_float(double v, const std::string& literal) {
        Node n = make_number(Node::Kind::floating);
        // The parser puts the C locale's decimal mark into the literal (a comma once GTK has
        // set a German locale) and converts it with strtod; take the number from the literal
        // written with a point instead, so reading never depends on the locale.
        n.text = literal;
        // Any byte other than a digit, a sign or an exponent letter is taken as the decimal mark;
        // e.g. "1,5" becomes "1.5", which from_chars reads as 1.5.
        for (char& c : n.text)
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
        // The parser's value stays when from_chars fails or stops short of the end.
        n.floating = v;
        const char* end = n.text.data() + n.text.size();
        double exact = 0.0;
        if (auto [ptr, ec] = std::from_chars(n.text.data(), end, exact); ec == std::errc() && ptr == end)
            n.floating = exact;
        return add(std::move(n));
    }
    bool string(std::string& v) {
        Node n = make(Node::Kind::string);
        n.text = std::move(v);
        return add(std::move(n));
    }
    bool binary(nlohmann::json::binary_t&) { return false; }  // never produced for JSON text
    bool start_object(std::size_t) { return open(Node::Kind::object); }
    bool start_array(std::size_t) { return open(Node::Kind::array); }
    bool key(std::string& k) {
        // The key waits in the top frame until its value arrives; add then moves it into the
        // Member.
        stack_.back().pending_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
        std::string_view what = ex.what();
        // Only a message starting with the library's tag loses the text up to and including the
        // first "] "; any other text is kept whole.
        if (auto end = what.find("] "); what.starts_with("[json.exception") && end != what.npos)
            what.remove_prefix(end + 2);
        error_ = std::string(what);
        return false;
    }

    std::string error_;
    Node root_;

private:
    struct Frame {
        Node node;
        std::string pending_key;
    };

    Node make(Node::Kind kind) const {
        Node n;
        n.kind = kind;
        n.line = pos_.line;
        n.column = pos_.column;
        return n;
    }
    // In "[12]" the number event comes once ']' at column 4 is taken, so the previous column, 3,
    // is that of the '2'.
    Node make_number(Node::Kind kind) const {
        Node n = make(kind);
        n.line = pos_.previous_line;
        n.column = pos_.previous_column;
        return n;
    }
    bool open(Node::Kind kind) {
        // With kMaxDepth 128, the 129th nested container is refused, and returning false stops the
        // parser.
        if (stack_.size() >= kMaxDepth) {
            error_ =
                fmt::format("nesting deeper than {} levels at line {} column {}", kMaxDepth, pos_.line, pos_.column);
            return false;
        }
        stack_.push_back(Frame{make(kind), {}});
        return true;
    }
    bool close() {
        // The container leaves the stack before add, so add attaches it to its parent frame, or to
        // root_ when it was outermost.
        Node done = std::move(stack_.back().node);
        stack_.pop_back();
        return add(std::move(done));
    }
    bool add(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
        } else if (Frame& top = stack_.back(); top.node.kind == Node::Kind::array) {
            top.node.items.push_back(std::move(n));
        } else {
            // A repeated key is appended as another member, so every occurrence stays in text
            // order.
            top.node.members.push_back(Member{std::move(top.pending_key), std::move(n)});
        }
        return true;
    }

    const Position& pos_;
    std::vector<Frame> stack_;
};

}  // namespace

Result<Node> parse_node(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("a byte-order mark is not allowed before the JSON value at line 1 column 1");
    // The parser takes a NUL byte for the end of the input, which would let anything after
    // one pass unseen. A raw NUL is valid nowhere in JSON text.
    if (const auto nul = text.find('\0'); nul != text.npos) {
        const std::string_view before = text.substr(0, nul);
        const auto line_start = before.rfind('\n');
        const std::size_t column = line_start == before.npos ? nul + 1 : nul - line_start;
        return fail(fmt::format("unexpected NUL byte at line {} column {}",
                                1 + std::count(before.begin(), before.end(), '\n'), column));
    }
    Position pos;
    TreeBuilder builder(pos);
    // strict=true refuses anything but whitespace after the value.
    const bool ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &pos),
                                              CountingIterator(text.data() + text.size(), &pos), &builder,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    // The message set by parse_error or the depth limit is preferred; the generic text covers a
    // failure that set none.
    if (!ok) return fail(builder.error_.empty() ? std::string("invalid JSON") : builder.error_);
    return std::move(builder.root_);
}

Node node_from_json(const nlohmann::json& value) {
    Node n;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: break;
        case nlohmann::json::value_t::boolean:
            n.kind = Node::Kind::boolean;
            n.boolean = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            n.kind = Node::Kind::integer;
            n.integer = value.get<std::int64_t>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            n.kind = Node::Kind::unsigned_integer;
            n.unsigned_integer = value.get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            n.kind = Node::Kind::floating;
            n.floating = value.get<double>();
            // dump() gives the number in the library's own formatting, which describe shows in
            // place of a literal.
            n.text = value.dump();
            break;
        case nlohmann::json::value_t::string:
            n.kind = Node::Kind::string;
            n.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            n.kind = Node::Kind::array;
            for (const auto& item : value) n.items.push_back(node_from_json(item));
            break;
        case nlohmann::json::value_t::object:
            n.kind = Node::Kind::object;
            // items() yields each key once, and line and column stay 0, as for every node made
            // here.
            for (const auto& [k, v] : value.items()) n.members.push_back(Member{k, node_from_json(v)});
            break;
        case nlohmann::json::value_t::binary:
            n.kind = Node::Kind::array;
            for (auto byte : value.get_binary()) {
                Node b;
                b.kind = Node::Kind::unsigned_integer;
                b.unsigned_integer = byte;
                n.items.push_back(std::move(b));
            }
            break;
    }
    return n;
}

nlohmann::json node_to_json(const Node& node) {
    switch (node.kind) {
        case Node::Kind::null: return nullptr;
        case Node::Kind::boolean: return node.boolean;
        case Node::Kind::integer: return node.integer;
        case Node::Kind::unsigned_integer: return node.unsigned_integer;
        case Node::Kind::floating: return node.floating;
        case Node::Kind::string: return node.text;
        case Node::Kind::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& item : node.items) out.push_back(node_to_json(item));
            return out;
        }
        case Node::Kind::object: {
            nlohmann::json out = nlohmann::json::object();
            // A later repeated member overwrites an earlier one, and the key order is
            // nlohmann::json's, not the tree's.
            for (const auto& m : node.members) out[m.key] = node_to_json(m.value);
            return out;
        }
    }
    return nullptr;
}

std::string position_suffix(const Node& node) {
    if (node.line == 0) return {};
    return fmt::format(" at line {} column {}", node.line, node.column);
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return fmt::format("boolean `{}`", node.boolean);
        case Node::Kind::integer: return fmt::format("integer `{}`", node.integer);
        case Node::Kind::unsigned_integer: return fmt::format("integer `{}`", node.unsigned_integer);
        case Node::Kind::floating: return fmt::format("floating point `{}`", node.text);
        case Node::Kind::string: {
            // Error texts reach the UI; a long value is cut rather than repeated whole.
            constexpr std::size_t kShown = 40;
            // Only the first 40 bytes are quoted; the replace handler turns invalid UTF-8,
            // including a character cut at byte 40, into replacement characters instead of
            // throwing.
            const bool cut = node.text.size() > kShown;
            const std::string shown = nlohmann::json(node.text.substr(0, kShown))
                                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return fmt::format("string {}{}", shown, cut ? "..." : "");
        }
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
    }
    return "value";
}

}  // namespace norvane::core::json
