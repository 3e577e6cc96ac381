#pragma once
// Strict JSON records: a record is declared once, and its reader and writer both come from
// that declaration.
//
//   struct WebSocketInfo {
//       std::string url;
//       std::string channel;
//       std::optional<std::string> note;          // optional: may be absent or null
//
//       static constexpr auto json_record() {
//           using json::field;
//           return json::record("WebSocketInfo",
//                               field("url", &WebSocketInfo::url),
//                               field("channel", &WebSocketInfo::channel),
//                               field("note", &WebSocketInfo::note));
//       }
//   };
//
//   Result<WebSocketInfo> info = json::read_text<WebSocketInfo>(body);   // whole reply body
//   Result<WebSocketInfo> same = json::read_value<WebSocketInfo>(parsed); // nlohmann::json
//   std::string text = json::write(*info);         // {"url":"…","channel":"…","note":null}
//   std::string pretty = json::write_pretty(*info);  // two-space indent, no final line end
//
// Field types: bool, std::string, float (32-bit), std::uint32_t, std::int64_t, nlohmann::json
// (any value), another record, and std::optional of any of these.
//
// Reading rules (the same for every record):
// - the value is an object, or an array of the field values in declaration order;
// - keys match exactly (case included); unknown keys are skipped with their values;
// - a known key given twice fails, and so does a field given under both of its names;
// - no conversion between JSON types; null only for std::optional fields (read as absent);
// - a required field that is missing fails; a field is required unless it is std::optional
//   or declared with .or_default() (then a missing key keeps the member's initialiser);
// - a float beyond the 32-bit range fails; a count is an integer from 0 to 4294967295;
//   an int64 is an integer without fraction or exponent;
// - an array may leave out trailing fields that are not required and may not hold more values
//   than the record has fields (change with .array_items(min, max));
// - text input: only whitespace around the value, a byte-order mark fails.
//
// Writing: compact (or two-space pretty) JSON, keys in declaration order, every field written,
// absent optionals as null, unless the record is declared with .omit_absent().
// Field modifiers: field(...).or_default(), field(...).also_named("other_key").
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "core/json/node.hpp"
#include "core/json/text.hpp"
#include "core/result.hpp"

namespace norvane::core::json {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    std::string_view alias{};
    bool required = !is_optional<M>::value;

    // A missing key leaves the member as the record's initialiser set it.
    constexpr Field or_default() const {
        Field f = *this;
        f.required = false;
        return f;
    }
    // A second key for the same field; giving both in one object fails as a repeat.
    constexpr Field also_named(std::string_view other) const {
        Field f = *this;
        f.alias = other;
        return f;
    }
    constexpr bool matches(std::string_view key) const { return key == name || (!alias.empty() && key == alias); }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return Field<T, M>{name, member};
}

template <class T, class... F>
struct RecordSpec {
    static constexpr std::size_t size = sizeof...(F);

    std::string_view name;
    std::tuple<F...> fields;
    std::size_t min_items = 0;  // bounds for the array form
    std::size_t max_items = size;
    bool leave_out_absent = false;

    constexpr RecordSpec array_items(std::size_t min, std::size_t max) const {
        RecordSpec r = *this;
        r.min_items = min;
        r.max_items = max;
        return r;
    }
    // The writer leaves absent optional fields out instead of writing null.
    constexpr RecordSpec omit_absent() const {
        RecordSpec r = *this;
        r.leave_out_absent = true;
        return r;
    }
};

namespace detail {
template <class T, class M>
T record_of(M T::*);
}  // namespace detail

template <class F0, class... F>
constexpr auto record(std::string_view name, F0 first, F... rest) {
    using T = decltype(detail::record_of(first.member));
    RecordSpec<T, F0, F...> spec{name, std::tuple<F0, F...>{first, rest...}};
    // By default an array must reach the last required field.
    std::size_t i = 0;
    auto note = [&](bool required) {
        ++i;
        if (required) spec.min_items = i;
    };
    note(first.required);
    (note(rest.required), ...);
    return spec;
}

template <class T>
concept Record = requires {
    T::json_record();
};

namespace detail {

Result<void> bind_scalar(const Node& n, bool& out);
Result<void> bind_scalar(const Node& n, std::string& out);
Result<void> bind_scalar(const Node& n, float& out);
Result<void> bind_scalar(const Node& n, std::uint32_t& out);
Result<void> bind_scalar(const Node& n, std::int64_t& out);
Result<void> bind_scalar(const Node& n, nlohmann::json& out);

void write_scalar(std::string& out, bool v);
void write_scalar(std::string& out, const std::string& v);
void write_scalar(std::string& out, float v);
void write_scalar(std::string& out, std::uint32_t v);
void write_scalar(std::string& out, std::int64_t v);
void write_scalar(std::string& out, const nlohmann::json& v);

template <class V>
inline constexpr bool is_scalar_v =
    std::is_same_v<V, bool> || std::is_same_v<V, std::string> || std::is_same_v<V, float> ||
    std::is_same_v<V, std::uint32_t> || std::is_same_v<V, std::int64_t> || std::is_same_v<V, nlohmann::json>;

std::string record_expectation(std::string_view name, std::size_t fields);
Result<void> wrong_shape(const Node& n, std::string_view name, std::size_t fields);
Result<void> wrong_length(const Node& n, std::string_view name, std::size_t fields);
Result<void> duplicate_field(const Node& at, std::string_view name);
Result<void> missing_field(const Node& at, std::string_view name);

template <Record T>
Result<void> bind_record(const Node& n, T& out);

template <class V>
Result<void> bind_value(const Node& n, V& out) {
    if constexpr (is_optional<V>::value) {
        if (n.kind == Node::Kind::null) {
            out.reset();
            return {};
        }
        typename V::value_type inner{};
        if (auto r = bind_value(n, inner); !r) return r;
        out = std::move(inner);
        return {};
    } else if constexpr (Record<V>) {
        return bind_record(n, out);
    } else {
        static_assert(is_scalar_v<V>, "unsupported field type in a JSON record");
        return bind_scalar(n, out);
    }
}

template <class Spec>
constexpr std::size_t index_of(const Spec& spec, std::string_view key) {
    std::size_t found = Spec::size;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((found == Spec::size && f.matches(key) ? found = i : 0, ++i), ...); },
               spec.fields);
    return found;
}

template <class Spec, class T>
Result<void> bind_at(const Spec& spec, std::size_t index, const Node& n, T& out) {
    Result<void> r;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((i++ == index ? (void)(r = bind_value(n, out.*(f.member))) : (void)0), ...); },
               spec.fields);
    return r;
}

template <Record T>
Result<void> bind_record(const Node& n, T& out) {
    static constexpr auto spec = T::json_record();
    using Spec = std::remove_cvref_t<decltype(spec)>;
    constexpr std::size_t N = Spec::size;
    if (n.kind == Node::Kind::object) {
        std::array<bool, N> seen{};
        for (const Member& m : n.members) {
            const std::size_t index = index_of(spec, m.key);
            if (index == N) continue;
            if (seen[index]) {
                std::string_view name;
                std::size_t i = 0;
                std::apply([&](const auto&... f) { ((i++ == index ? (void)(name = f.name) : (void)0), ...); },
                           spec.fields);
                return duplicate_field(m.value, name);
            }
            seen[index] = true;
            if (auto r = bind_at(spec, index, m.value, out); !r) return r;
        }
        Result<void> r;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                ((r && f.required && !seen[i] ? (void)(r = missing_field(n, f.name)) : (void)0, ++i), ...);
            },
            spec.fields);
        return r;
    }
    if (n.kind == Node::Kind::array) {
        if (n.items.size() < spec.min_items || n.items.size() > spec.max_items) return wrong_length(n, spec.name, N);
        for (std::size_t i = 0; i < n.items.size(); ++i)
            if (auto r = bind_at(spec, i, n.items[i], out); !r) return r;
        return {};
    }
    return wrong_shape(n, spec.name, N);
}

template <Record T>
void write_record(std::string& out, const T& v, int indent, int depth);

template <class V>
void write_value(std::string& out, const V& v, int indent, int depth) {
    if constexpr (is_optional<V>::value) {
        if (!v) {
            out += "null";
        } else {
            write_value(out, *v, indent, depth);
        }
    } else if constexpr (Record<V>) {
        write_record(out, v, indent, depth);
    } else {
        static_assert(is_scalar_v<V>, "unsupported field type in a JSON record");
        write_scalar(out, v);  // a generic value inside a pretty record stays compact
    }
}

template <Record T>
void write_record(std::string& out, const T& v, int indent, int depth) {
    static constexpr auto spec = T::json_record();
    out += '{';
    bool first = true;
    auto member = [&](const auto& f) {
        const auto& value = v.*(f.member);
        using M = std::remove_cvref_t<decltype(value)>;
        if constexpr (is_optional<M>::value) {
            if (spec.leave_out_absent && !value) return;
        }
        if (!first) out += ',';
        first = false;
        if (indent > 0) {
            out += '\n';
            out.append(static_cast<std::size_t>((depth + 1) * indent), ' ');
        }
        append_string(out, f.name);
        out += indent > 0 ? ": " : ":";
        write_value(out, value, indent, depth + 1);
    };
    std::apply([&](const auto&... f) { (member(f), ...); }, spec.fields);
    if (!first && indent > 0) {
        out += '\n';
        out.append(static_cast<std::size_t>(depth * indent), ' ');
    }
    out += '}';
}

}  // namespace detail

// Reads a record from an already parsed tree.
template <Record T>
Result<T> read_node(const Node& n) {
    T out{};
    if (auto r = detail::bind_record(n, out); !r) return fail(std::move(r.error()));
    return out;
}

// Reads a record from one whole JSON text.
template <Record T>
Result<T> read_text(std::string_view text) {
    auto node = parse_node(text);
    if (!node) return fail(std::move(node.error()));
    return read_node<T>(*node);
}

// Reads a record from an already parsed value (in which each key occurs once).
template <Record T>
Result<T> read_value(const nlohmann::json& value) {
    return read_node<T>(node_from_json(value));
}

// Compact JSON text, keys in declaration order.
template <Record T>
std::string write(const T& v) {
    std::string out;
    detail::write_record(out, v, 0, 0);
    return out;
}

// Two-space indented JSON text, no line end after the closing brace.
template <Record T>
std::string write_pretty(const T& v) {
    std::string out;
    detail::write_record(out, v, 2, 0);
    return out;
}

}  // namespace norvane::core::json
