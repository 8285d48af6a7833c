/*
 * Checks how JsonValue trees are built, searched, written as text and read back as numbers. Trees
 * come from the builder functions, whose push and add can be chained, or from number_literal;
 * to_json_text turns them into indented text that is compared exactly. A number is held as its
 * literal text throughout: the writer copies it, and json_integer or json_number interprets it
 * only when asked. Table rows carry the mistake they would expose, which SCOPED_TRACE shows on
 * failure.
 */
#include "formats/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "formats/json_value.h"

namespace brelwick {
namespace {

// Sets the text directly instead of going through a builder, so a test controls the exact
// spelling, including "1E5" or a lone "-" that is no number at all.
JsonValue number_literal(std::string text) {
  JsonValue value;
  value.kind = JsonValue::Kind::number;
  value.text = std::move(text);
  return value;
}

TEST(ToJsonText, NestedContainersOneEntryPerLine) {
  JsonValue inner = JsonValue::array();
  inner.push(JsonValue::from_double(1.5)).push(JsonValue::from_string("x"));
  JsonValue c = JsonValue::object();
  c.add("d", std::move(inner));
  JsonValue document = JsonValue::object();
  document.add("a", JsonValue::from_integer(1))
      .add("b", JsonValue::array())
      .add("c", std::move(c));

  // Each level indents by two spaces, so 1.5, three containers deep, gets six. An empty array
  // stays on the line of its name, and no newline follows the last brace.
  EXPECT_EQ(to_json_text(document),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {\n"
            "    \"d\": [\n"
            "      1.5,\n"
            "      \"x\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(ToJsonText, ScalarsEmptyContainersAndMemberOrder) {
  JsonValue ordered = JsonValue::object();
  ordered.add("z", JsonValue::null_value())
      .add("a", JsonValue::from_bool(true))
      .add("z", JsonValue::from_bool(false));
  JsonValue nested_empty = JsonValue::array();
  nested_empty.push(JsonValue::object()).push(JsonValue::array());

  struct Case {
    JsonValue value;
    const char* expected;
    const char* catches;
  };
  const Case cases[] = {
      {JsonValue::from_integer(5), "5", "a top-level scalar wrapped or followed by a newline"},
      {JsonValue::null_value(), "null", "null"},
      {JsonValue::from_bool(false), "false", "false"},
      {JsonValue::object(), "{}", "empty object written over two lines"},
      {JsonValue::array(), "[]", "empty array written over two lines"},
      {number_literal("3.0"), "3.0", "number literal reformatted"},
      {number_literal("-Infinity"), "-Infinity", "non-finite literal quoted or changed"},
      {ordered, "{\n  \"z\": null,\n  \"a\": true,\n  \"z\": false\n}",
       "members sorted or duplicates merged"},
      {nested_empty, "[\n  {},\n  []\n]", "empty containers inside an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(to_json_text(c.value), c.expected);
  }
}

TEST(ToJsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string text;
    const char* expected;
    const char* catches;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")", "unescaped double quote"},
      {"C:\\dir", R"("C:\\dir")", "unescaped backslash"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")", "short escapes replaced by \\u form"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")",
       "upper-case hex, or NUL ending the string"},
      {"/", R"("/")", "slash escaped"},
      {"\x7f", "\"\x7f\"", "DEL escaped"},
      {"项目 · ¥", "\"项目 · ¥\"", "non-ASCII escaped as \\u"},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\"", "U+2028 escaped"},
      {"", "\"\"", "empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(to_json_text(JsonValue::from_string(c.text)), c.expected);
  }
}

TEST(ToJsonText, MemberNamesAreEscapedLikeStrings) {
  JsonValue document = JsonValue::object();
  document.add("a\"b\\c\n", JsonValue::from_integer(0));
  EXPECT_EQ(to_json_text(document), "{\n  \"a\\\"b\\\\c\\n\": 0\n}");
}

TEST(JsonValueBuilders, NumbersKeepTheirLiteralForm) {
  struct Case {
    JsonValue value;
    const char* literal;
    const char* catches;
  };
  // from_double keeps the ".0" of 2.0, so json_integer later refuses it and a double is not
  // mistaken for an integer. The INT64_MIN row guards against forming the digits by negation,
  // since 9223372036854775808 does not fit in 64 signed bits.
  const Case cases[] = {
      {JsonValue::from_integer(0), "0", "integer zero"},
      {JsonValue::from_integer(INT64_MIN), "-9223372036854775808", "smallest integer"},
      {JsonValue::from_double(2.0), "2.0", "whole double written as an integer"},
      {JsonValue::from_double(0.00001), "1e-05", "plain number layout"},
      {JsonValue::from_double(std::numeric_limits<double>::quiet_NaN()), "NaN",
       "lower-case nan in JSON"},
      {JsonValue::from_double(std::numeric_limits<double>::infinity()), "Infinity",
       "inf instead of Infinity"},
      {JsonValue::from_double(-std::numeric_limits<double>::infinity()), "-Infinity",
       "-inf instead of -Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(c.value.kind, JsonValue::Kind::number);
    EXPECT_EQ(c.value.text, c.literal);
  }
}

// push belongs to arrays and add to objects. A mismatch throws instead of converting the value, so
// push does not turn a null into an array.
TEST(JsonValueBuilders, PushAndAddRefuseTheWrongKind) {
  JsonValue object = JsonValue::object();
  JsonValue array = JsonValue::array();
  EXPECT_THROW(object.push(JsonValue::null_value()), std::logic_error);
  EXPECT_THROW(array.add("a", JsonValue::null_value()), std::logic_error);
  EXPECT_THROW(JsonValue::null_value().push(JsonValue::null_value()), std::logic_error);
}

TEST(JsonValueFindLast, TheLastDuplicateWins) {
  JsonValue object = JsonValue::object();
  object.add("price", JsonValue::from_integer(1))
      .add("other", JsonValue::from_integer(2))
      .add("price", JsonValue::from_integer(3));

  const JsonValue* price = object.find_last("price");
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->text, "3");
  EXPECT_EQ(object.find_last("Price"), nullptr);  // names compare exactly
  EXPECT_EQ(object.find_last("missing"), nullptr);

  // Only member names are searched: an array holding the string "price", or that string itself,
  // has no members and yields a null pointer instead of an error.
  JsonValue array = JsonValue::array();
  array.push(JsonValue::from_string("price"));
  EXPECT_EQ(array.find_last("price"), nullptr);
  EXPECT_EQ(JsonValue::from_string("price").find_last("price"), nullptr);
}

TEST(JsonInteger, OnlyIntegerLiteralsWithin64Bits) {
  struct Case {
    JsonValue value;
    std::optional<std::int64_t> expected;
    const char* catches;
  };
  // The whole literal must have integer form, so "1e5" may not be read as 1 with the rest ignored.
  // Both ends of the range are accepted and one step past either is refused. "-0" gives a plain 0,
  // as an integer has no negative zero.
  const Case cases[] = {
      {number_literal("42"), 42, "plain integer"},
      {number_literal("-7"), -7, "negative integer"},
      {number_literal("-0"), 0, "negative zero"},
      {number_literal("9223372036854775807"), INT64_MAX, "largest integer"},
      {number_literal("-9223372036854775808"), INT64_MIN, "smallest integer"},
      {number_literal("9223372036854775808"), std::nullopt, "overflow wrapped around"},
      {number_literal("-9223372036854775809"), std::nullopt, "underflow wrapped around"},
      {number_literal("3.0"), std::nullopt, "fraction accepted because its value is whole"},
      {number_literal("1e5"), std::nullopt, "exponent accepted, or its prefix 1 taken"},
      {number_literal("1E5"), std::nullopt, "upper-case exponent accepted"},
      {number_literal("NaN"), std::nullopt, "non-finite word taken as integer"},
      {number_literal("-"), std::nullopt, "a lone sign taken as zero"},
      {JsonValue::from_string("42"), std::nullopt, "string holding digits"},
      {JsonValue::from_bool(true), std::nullopt, "true taken as 1"},
      {JsonValue::null_value(), std::nullopt, "null taken as 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    // Comparing optionals keeps a refusal apart from a genuine zero: "-0" must give 0, while null
    // must give no value.
    EXPECT_EQ(json_integer(c.value), c.expected);
  }
}

TEST(JsonNumber, NearestDoubleOfAnyNumberLiteral) {
  struct Case {
    JsonValue value;
    std::optional<double> expected;
    const char* catches;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Literals out of range still produce a value: 1e999 gives infinity and 1e-999 gives 0.0,
  // whereas json_integer refuses an overflow. The long literal is the decimal expansion of the
  // double stored for 0.1, cut short, so correct rounding must return that very double.
  const Case cases[] = {
      {number_literal("3"), 3.0, "integer literal"},
      {number_literal("0.055"), 0.055, "fraction"},
      {number_literal("-1.5e-3"), -0.0015, "exponent with sign"},
      {number_literal("2.5E+2"), 250.0, "upper-case exponent with plus"},
      {number_literal("0.1000000000000000055511151231257827"), 0.1, "not correctly rounded"},
      {number_literal("Infinity"), inf, "Infinity word"},
      {number_literal("-Infinity"), -inf, "-Infinity word"},
      {number_literal("1e999"), inf, "overflow not rounded to infinity"},
      {number_literal("-1.5e999"), -inf, "negative overflow"},
      {number_literal("1e-999"), 0.0, "underflow not rounded to zero"},
      {JsonValue::from_string("3"), std::nullopt, "string holding a number"},
      {JsonValue::from_bool(true), std::nullopt, "true taken as a number"},
      {JsonValue::array(), std::nullopt, "array taken as a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(json_number(c.value), c.expected);
  }
}

TEST(JsonNumber, NaNWordAndNegativeZero) {
  // NaN compares unequal to itself, so it cannot be a row in the table of the previous test and
  // needs isnan.
  const std::optional<double> nan = json_number(number_literal("NaN"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));

  const std::optional<double> zero = json_number(number_literal("-0.0"));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, 0.0);
  // 0.0 and -0.0 compare equal, so the check above would pass even if the sign were lost; signbit
  // tells them apart.
  EXPECT_TRUE(std::signbit(*zero));
}

}  // namespace
}  // namespace brelwick
