#pragma once
// Numbers as decimal text, independent of the C locale.

#include <string>

namespace norvane::core {

enum class DecimalForm {
    shortest,  // the shorter of plain digits and the exponent form ("1e+20")
    plain,     // never the exponent form (1e-7 is "0.0000001")
};

// The fewest digits that read back as the same value.
std::string shortest_decimal(float value, DecimalForm form = DecimalForm::shortest);
std::string shortest_decimal(double value, DecimalForm form = DecimalForm::shortest);

}  // namespace norvane::core
