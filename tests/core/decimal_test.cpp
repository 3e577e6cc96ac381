// Shortest decimal texts: what the JSON writer, the window address and the console print.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/decimal.hpp"

namespace norvane::core {
namespace {

// Each case names the value, the form and the exact text. shortest uses the fewest digits that
// read back to the same value and may switch to an exponent with a sign and at least two digits,
// so 100000.0f gives 1e+05. plain never uses an exponent.
TEST(Decimal, ShortestDigitsThatReadBack) {
    struct Case {
        std::variant<float, double> value;
        DecimalForm form;
        std::string text;
    } cases[] = {
        {0.1f, DecimalForm::shortest, "0.1"},
        {0.75f, DecimalForm::shortest, "0.75"},
        {1.5f, DecimalForm::shortest, "1.5"},
        {1.0f, DecimalForm::shortest, "1"},
        {-2.5f, DecimalForm::shortest, "-2.5"},
        {1e20f, DecimalForm::shortest, "1e+20"},
        {100000.0f, DecimalForm::shortest, "1e+05"},
        {100000.0f, DecimalForm::plain, "100000"},
        {0.1, DecimalForm::shortest, "0.1"},
        {static_cast<double>(0.1f), DecimalForm::shortest, "0.10000000149011612"},
        {1e-7, DecimalForm::shortest, "1e-07"},
        {1e-7, DecimalForm::plain, "0.0000001"},
        {0.8, DecimalForm::plain, "0.8"},
        {1e20, DecimalForm::plain, "100000000000000000000"},
    };
    for (const auto& c : cases) {
        // std::visit picks the float or the double overload. A float widened to double therefore
        // prints its longer double digits, 0.10000000149011612, not 0.1.
        const std::string got = std::visit([&](auto v) { return shortest_decimal(v, c.form); }, c.value);
        EXPECT_EQ(got, c.text);
    }
}

}  // namespace
}  // namespace norvane::core
