/*
 * Checks the field-list JSON reader and writer. A struct lists its fields through json_record(),
 * and read_text, read_value and write use that list to read objects or positional arrays and to
 * write objects in declaration order. Probe carries one field of each supported kind, and a
 * parameterised table runs it through the reading rules, matching part of each error text. Other
 * tests cover number limits, float text that reads back exactly, independence from the C locale,
 * error positions, and the generic parse and dump helpers, which sort keys and keep repeated keys
 * instead of refusing them.
 */
#include "core/json/record.hpp"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace norvane::core {
namespace {

struct Inner {
    std::string label;
    // A one-field record, used as a nested optional field and to check nested shape and duplicate
    // errors.
    static constexpr auto json_record() { return json::record("Inner", json::field("label", &Inner::label)); }
};

// One field of every supported kind; `flag` and `name` required, the rest not.
struct Probe {
    bool flag = false;
    std::string name;
    float ratio = 0.5f;
    std::uint32_t count = 7;
    std::int64_t id = 0;
    std::optional<std::string> note;
    std::optional<Inner> inner;
    std::optional<std::string> alias;

    // or_default keeps the member's initialiser when the key is absent, and optional members may
    // be absent or null. also_named gives alias a second key, which may not appear together with
    // the first.
    static constexpr auto json_record() {
        using json::field;
        return json::record("Probe", field("flag", &Probe::flag), field("name", &Probe::name),
                            field("ratio", &Probe::ratio).or_default(), field("count", &Probe::count).or_default(),
                            field("id", &Probe::id).or_default(), field("note", &Probe::note),
                            field("inner", &Probe::inner), field("alias", &Probe::alias).also_named("alias_b"));
    }
};

struct Case {
    const char* what;
    const char* text;
    const char* error;  // nullptr: the read succeeds; else a part of the error text
};

// Listings and CTest show the case by what it tries, not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ReadProbe : public testing::TestWithParam<Case> {};

// A null error means the read must succeed. Otherwise it must fail, and the message must contain
// that text.
TEST_P(ReadProbe, FollowsTheRules) {
    const Case& c = GetParam();
    auto got = json::read_text<Probe>(c.text);
    if (c.error == nullptr) {
        EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error();
    } else {
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_NE(got.error().find(c.error), std::string::npos) << c.what << ": " << got.error();
    }
}

// count is uint32 and id is int64, and both take only plain integers. A fraction or exponent is a
// type error and an out-of-range integer is an invalid value. ratio is a float: it accepts
// integers, refuses values outside float range and reads 1e-50 as a tiny value. Arrays fill fields
// by position and may stop after the last required one, so for this 8-field record, 1 and 9
// elements are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadProbe,
    testing::Values(
        Case{"minimal object", R"({"flag":true,"name":"a"})", nullptr},
        Case{"keys in any order", R"({"name":"a","count":3,"flag":true})", nullptr},
        Case{"whitespace around", " \t\r\n{\"flag\":true,\"name\":\"a\"}\n \t", nullptr},
        Case{"unknown keys of every kind", R"({"x":{"y":[1,{"z":null}]},"flag":true,"q":null,"name":"a","r":[]})",
             nullptr},
        Case{"unknown key repeated", R"({"x":1,"x":2,"flag":true,"name":"a"})", nullptr},
        Case{"repeated known key", R"({"flag":true,"name":"a","flag":true})", "duplicate field `flag`"},
        Case{"both names of one field", R"({"flag":true,"name":"a","alias":"1","alias_b":"2"})",
             "duplicate field `alias`"},
        Case{"repeated key in nested record", R"({"flag":true,"name":"a","inner":{"label":"x","label":"x"}})",
             "duplicate field `label`"},
        Case{"case-different key is unknown", R"({"Flag":true,"flag":true,"NAME":"a"})", "missing field `name`"},
        Case{"missing required", R"({"flag":true})", "missing field `name`"},
        Case{"byte-order mark", "\xEF\xBB\xBF{\"flag\":true,\"name\":\"a\"}", "byte-order mark"},
        Case{"trailing junk", R"({"flag":true,"name":"a"}x)", "end of input"},
        Case{"second value", R"({"flag":true,"name":"a"} {})", "end of input"},
        Case{"empty text", "", "unexpected end of input"},
        Case{"malformed", R"({"flag":true,"name":"a",})", "syntax error"},
        Case{"string for boolean", R"({"flag":"true","name":"a"})", "expected a boolean"},
        Case{"number for boolean", R"({"flag":1,"name":"a"})", "expected a boolean"},
        Case{"number for text", R"({"flag":true,"name":5})", "expected a string"},
        Case{"null for required", R"({"flag":true,"name":null})", "invalid type: null"},
        Case{"null for defaulted non-optional", R"({"flag":true,"name":"a","count":null})", "invalid type: null"},
        Case{"null for optional", R"({"flag":true,"name":"a","note":null,"inner":null})", nullptr},
        Case{"count upper bound", R"({"flag":true,"name":"a","count":4294967295})", nullptr},
        Case{"count above bound", R"({"flag":true,"name":"a","count":4294967296})", "invalid value"},
        Case{"count negative", R"({"flag":true,"name":"a","count":-1})", "invalid value"},
        Case{"count fractional", R"({"flag":true,"name":"a","count":1.5})", "invalid type"},
        Case{"count with exponent", R"({"flag":true,"name":"a","count":1e1})", "invalid type"},
        Case{"int64 max", R"({"flag":true,"name":"a","id":9223372036854775807})", nullptr},
        Case{"int64 min", R"({"flag":true,"name":"a","id":-9223372036854775808})", nullptr},
        Case{"int64 max plus one", R"({"flag":true,"name":"a","id":9223372036854775808})", "invalid value"},
        Case{"int64 from exponent", R"({"flag":true,"name":"a","id":1e3})", "invalid type"},
        Case{"int64 from digits string", R"({"flag":true,"name":"a","id":"42"})", "invalid type"},
        Case{"float from integer", R"({"flag":true,"name":"a","ratio":1})", nullptr},
        Case{"float largest", R"({"flag":true,"name":"a","ratio":3.4028234e38})", nullptr},
        Case{"float beyond range", R"({"flag":true,"name":"a","ratio":1e39})", "32-bit float range"},
        Case{"float beyond range negative", R"({"flag":true,"name":"a","ratio":-3.5e38})", "32-bit float range"},
        Case{"float beyond double range", R"({"flag":true,"name":"a","ratio":1e400})", "number overflow"},
        Case{"float underflow reads as tiny", R"({"flag":true,"name":"a","ratio":1e-50})", nullptr},
        Case{"string as record", R"("x")", "expected struct Probe with 8 elements"},
        Case{"null as record", "null", "expected struct Probe with 8 elements"},
        Case{"nested wrong shape", R"({"flag":true,"name":"a","inner":5})", "struct Inner with 1 elements"},
        Case{"array too short", R"([true])", "invalid length 1"},
        Case{"array of required fields", R"([true,"a"])", nullptr},
        Case{"array of every field", R"([true,"a",0.25,3,-4,"n",["l"],null])", nullptr},
        Case{"array too long", R"([true,"a",0.25,3,-4,"n",{"label":"l"},null,1])", "invalid length 9"},
        Case{"array with wrong type", R"([true,1])", "expected a string"},
        Case{"array null for required", R"([true,null])", "invalid type: null"}),
    [](const testing::TestParamInfo<Case>& info) {
        // "count above bound" -> CountAboveBound
        std::string name;
        bool word_start = true;
        // Capitalises the first letter after each run of other characters and drops those
        // characters, so each description becomes a name gtest accepts. Descriptions must stay
        // distinct after this, since test names must be unique.
        for (const char* p = info.param.what; *p; ++p) {
            // The cast to unsigned char keeps bytes above 127 valid input for isalnum and toupper.
            const unsigned char ch = static_cast<unsigned char>(*p);
            if (!std::isalnum(ch)) {
                word_start = true;
                continue;
            }
            name += word_start ? static_cast<char>(std::toupper(ch)) : static_cast<char>(ch);
            word_start = false;
        }
        return name;
    });

TEST(JsonRecord, ReadsValuesAndDefaults) {
    // In array form, position 6 is Inner written as a one-element array. Position 7, alias, is
    // null, so it stays unset.
    auto full = json::read_text<Probe>(R"([true,"a",0.25,3,-4,"n",["l"],null])");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->flag);
    EXPECT_EQ(full->name, "a");
    EXPECT_EQ(full->ratio, 0.25f);
    EXPECT_EQ(full->count, 3u);
    EXPECT_EQ(full->id, -4);
    EXPECT_EQ(full->note, "n");
    ASSERT_TRUE(full->inner);
    EXPECT_EQ(full->inner->label, "l");
    EXPECT_FALSE(full->alias);

    // alias_b fills alias, the absent ratio and count keep their initialisers 0.5 and 7, and a
    // null optional reads as empty.
    auto sparse = json::read_text<Probe>(R"({"name":"a","flag":false,"note":null,"alias_b":"b"})");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->ratio, 0.5f);  // initialiser kept
    EXPECT_EQ(sparse->count, 7u);
    EXPECT_FALSE(sparse->note);
    EXPECT_EQ(sparse->alias, "b");
}

TEST(JsonRecord, DeepNestingIsRefusedNotOverflowed) {
    // 100000 unclosed brackets under an unknown key. The reader must stop with a depth error
    // before the missing end is reached, instead of recursing until the stack overflows.
    const std::string deep = R"({"flag":true,"name":"a","x":)" + std::string(100000, '[');
    auto got = json::read_text<Probe>(deep);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("nesting deeper"), std::string::npos) << got.error();
}

TEST(JsonRecord, NulByteIsNoEndOfText) {
    using namespace std::string_view_literals;
    auto junk = json::read_text<Probe>("{\"flag\":true,\"name\":\"a\"}\n\0x"sv);
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().find("NUL byte at line 2 column 1"), std::string::npos) << junk.error();
    // parse_value likewise refuses a NUL after the value.
    EXPECT_FALSE(json::parse_value("{}\0"sv));
}

TEST(JsonRecord, ErrorsSayWhere) {
    // The wrong type for name sits on the third line, and the error must say so.
    auto got = json::read_text<Probe>("{\n  \"flag\": true,\n  \"name\": 12\n}");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("line 3"), std::string::npos) << got.error();
}

TEST(JsonRecord, ParsedValueFollowsTheSameRules) {
    // read_value applies the same rules to an already parsed value. Unknown keys pass and range
    // checks still apply. alias with alias_b is still a duplicate, because they are two distinct
    // keys that the parsed object can hold.
    EXPECT_TRUE(json::read_value<Probe>(nlohmann::json{{"flag", true}, {"name", "a"}, {"extra", {1, 2}}}));
    EXPECT_FALSE(json::read_value<Probe>(nlohmann::json{{"flag", true}, {"name", "a"}, {"count", -1}}));
    auto both =
        json::read_value<Probe>(nlohmann::json{{"flag", true}, {"name", "a"}, {"alias", "1"}, {"alias_b", "2"}});
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().find("duplicate field `alias`"), std::string::npos);
}

TEST(JsonRecord, WritesInDeclarationOrder) {
    Probe p;
    p.flag = true;
    p.name = "q\"\\\n\x01é";
    p.ratio = 0.1f;
    p.id = -9;
    p.inner = Inner{"z"};
    EXPECT_EQ(json::write(p), R"({"flag":true,"name":"q\"\\\n\u0001é","ratio":0.1,"count":7,"id":-9,"note":null,)"
                              R"("inner":{"label":"z"},"alias":null})");
    // The pretty form indents by two spaces and puts a space after the colon.
    EXPECT_EQ(json::write_pretty(Inner{"z"}), "{\n  \"label\": \"z\"\n}");
    // Reading the written text back gives the same name and the identical float.
    Probe back = *json::read_text<Probe>(json::write(p));
    EXPECT_EQ(back.name, p.name);
    EXPECT_EQ(back.ratio, p.ratio);
}

TEST(JsonRecord, FloatsShortestAndReadBackExactly) {
    // Floats are written with the fewest digits that read back. An integral value gets .0 so it
    // stays a decimal (1.0, 16777216.0), and very small or large values use an exponent with a
    // sign and at least two digits. Each text must read back to the identical float.
    const struct {
        float value;
        const char* text;
    } table[] = {{0.1f, "0.1"},
                 {1.0f, "1.0"},
                 {0.5f, "0.5"},
                 {-2.0f, "-2.0"},
                 {1.7f, "1.7"},
                 {0.0f, "0.0"},
                 {16777216.0f, "16777216.0"},
                 {100000.0f, "100000.0"},
                 {-1e7f, "-10000000.0"},
                 {0.0001f, "1e-04"},
                 {3.4028235e38f, "3.4028235e+38"},
                 {1e-45f, "1e-45"}};
    for (const auto& row : table) {
        std::string out;
        json::append_float(out, row.value);
        EXPECT_EQ(out, row.text);
        auto back = json::read_text<Probe>(R"({"flag":true,"name":"a","ratio":)" + out + "}");
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(back->ratio, row.value) << out;
    }
    std::string inf;
    // Whatever append_float writes for infinity must still be accepted by the reader.
    json::append_float(inf, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(json::read_text<Probe>(R"({"flag":true,"name":"a","ratio":)" + inf + "}")) << inf;
}

// Switches the C locale to one whose decimal mark is a comma; compiles it into a temporary
// folder (LOCPATH) when the system has none installed.
class CommaLocale : public testing::Test {
protected:
    void SetUp() override {
        // The string setlocale returns may be changed by a later call, so it is copied into saved_
        // before switching.
        const char* before = std::setlocale(LC_ALL, nullptr);
        saved_ = before ? before : "C";
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return;
        // localedef builds the locale under tmp_ and LOCPATH points setlocale there. The second
        // setlocale comes after setenv so the new search path is used.
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (tmp_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", tmp_.path().c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return;
        }
        // Without any comma locale the test cannot show anything, so it is skipped.
        GTEST_SKIP() << "no comma-decimal locale: de_DE.UTF-8 is not installed and localedef could not build it";
    }
    void TearDown() override {
        // Restores the saved locale and drops LOCPATH, so later tests run as before.
        std::setlocale(LC_ALL, saved_.c_str());
        ::unsetenv("LOCPATH");
    }

    test::TempDir tmp_;
    std::string saved_;
};

TEST_F(CommaLocale, FloatsIgnoreIt) {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");  // the locale is really in force
    Probe p;
    p.flag = true;
    p.name = "a";
    p.ratio = 0.75f;
    // Writing uses a dot even though printf in this locale writes a comma.
    EXPECT_NE(json::write(p).find(R"("ratio":0.75,)"), std::string::npos) << json::write(p);
    auto back = json::read_text<Probe>(R"({"flag":true,"name":"a","ratio":2.5})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ratio, 2.5f);
    // Just above the midpoint between 1 and the next float: read straight to the nearest
    // float it is the upper one; a detour through a double lands on the midpoint and rounds down.
    auto near_midpoint = json::read_text<Probe>(R"({"flag":true,"name":"a","ratio":1.000000059604644775390625001})");
    ASSERT_TRUE(near_midpoint);
    // The next float above 1 is 1 + 2^-23, and the midpoint 1 + 2^-24 is
    // 1.000000059604644775390625. The literal exceeds it only in its last digit.
    EXPECT_EQ(near_midpoint->ratio, std::nextafter(1.0f, 2.0f));
    auto wrong = json::read_text<Probe>(R"({"flag":true,"name":"a","count":1.5})");
    ASSERT_FALSE(wrong);
    // The offending number is quoted in the error with its dot, as written in the input.
    EXPECT_NE(wrong.error().find("`1.5`"), std::string::npos) << wrong.error();
    auto generic = json::parse_value(R"({"x":0.25})");
    ASSERT_TRUE(generic);
    // The generic parser also reads the dot as the decimal mark under this locale.
    EXPECT_EQ((*generic)["x"].get<double>(), 0.25);
}

TEST(JsonText, GenericValuesSortKeysByBytes) {
    nlohmann::json v;
    v["device_id"] = "d";
    v["action"] = "x";
    v["Zed"] = 1;
    v["\xC3\xA9"] = 2;  // é sorts after every ASCII key
    // Keys are sorted by byte value, so Z (0x5A) comes before any lower-case letter (from 0x61).
    EXPECT_EQ(json::dump_compact(v), "{\"Zed\":1,\"action\":\"x\",\"device_id\":\"d\",\"\xC3\xA9\":2}");
    EXPECT_EQ(json::dump_pretty(nlohmann::json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

TEST(JsonText, ParseValueKeepsLastOfRepeatedKeys) {
    // Unlike record reading, the generic parser keeps the last of repeated keys, but it still
    // refuses a leading byte-order mark.
    auto v = json::parse_value(R"({"a":1,"a":2})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 2);
    EXPECT_FALSE(json::parse_value("\xEF\xBB\xBF{}"));
}

}  // namespace
}  // namespace norvane::core
