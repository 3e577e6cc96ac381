#include "core/json/text.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "core/json/node.hpp"

namespace norvane::core::json {

void append_string(std::string& out, std::string_view text) {
    // nlohmann's serializer escapes exactly the required set when ensure_ascii is off.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_float(std::string& out, float value) {
    if (std::isnan(value)) value = 0.0f;
    if (std::isinf(value)) value = value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    // Whole values are written as digits with ".0" (100000.0, not the shorter 1e+05); only
    // beyond 1e16, where the digits would run long, may the exponent form be chosen.
    const bool whole = std::trunc(value) == value && std::fabs(value) < 1e16f;
    const std::string digits = shortest_decimal(value, whole ? DecimalForm::plain : DecimalForm::shortest);
    out += digits;
    if (digits.find_first_of(".e") == std::string::npos) out += ".0";
}

std::string dump_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> parse_value(std::string_view text) {
    auto node = parse_node(text);
    if (!node) return fail(std::move(node.error()));
    return node_to_json(*node);
}

}  // namespace norvane::core::json
