/*
 * Formats floats and doubles with std::to_chars, so output ignores the locale: plain form is fixed
 * notation, any other form the shortest text that reads back as the same value.
 */
#include "core/decimal.hpp"

#include <charconv>

namespace norvane::core {
namespace {

template <typename T>
std::string format(T value, DecimalForm form) {
    char buf[400];  // holds any double in plain form
    const auto [end, ec] = form == DecimalForm::plain
                               ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                               : std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, end);
}

}  // namespace

std::string shortest_decimal(float value, DecimalForm form) { return format(value, form); }
std::string shortest_decimal(double value, DecimalForm form) { return format(value, form); }

}  // namespace norvane::core
