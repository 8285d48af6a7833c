/*
 * Pins the behaviour of the text helpers on exact bytes and values: UTF-8 decoding and encoding,
 * trimming, the two number readers and case folding. Most tests run a local table through one
 * function, and SCOPED_TRACE names the row that failed. The tests share no state, so they can run
 * in any order. The helpers meet in places: the number readers accept the Unicode space that trim
 * removes, and reject text that still holds U+200B, which trim keeps.
 */
#include "formats/text_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brelwick {
namespace {

TEST(DecodeUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    const char* why;
    std::string bytes;
    std::u32string expected;
  };
  // Bytes that begin a possible sequence collapse into one U+FFFD, so E4 B8 before a quote gives
  // one. C0 can start nothing and ED may not be followed by A0, so in those rows each byte is
  // replaced on its own.
  const Case cases[] = {
      {"plain ASCII", "ab", U"ab"},
      {"two-, three- and four-byte forms", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"é中😀"},
      {"a lone continuation byte", "a\x80z", U"a\uFFFDz"},
      {"a truncated sequence keeps the ASCII byte after it", "\xE4\xB8\"", U"\uFFFD\""},
      {"an overlong form is two replacements", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "x\xF0\x9F\x98", U"x\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(decode_utf8(c.bytes), c.expected);
    // The count has to follow the decoder on malformed input too: x F0 9F 98 is four bytes but
    // counts as 2.
    EXPECT_EQ(code_point_count(c.bytes), c.expected.size());
  }
}

TEST(Utf8, ValidityAndPrefixes) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xEF\xBF\xBD"));  // a genuine U+FFFD is valid
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));
  // The limit counts code points, not bytes: the three kept here take 3 + 3 + 1 = 7 bytes.
  EXPECT_EQ(first_code_points("项目abc", 3), "项目a");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
  EXPECT_EQ(encode_utf8(U"中😀é"), "中😀é");
}

TEST(Trim, RemovesUnicodeSpaceAtBothEndsOnly) {
  struct Case {
    const char* why;
    std::string in, out;
  };
  const Case cases[] = {
      {"ASCII blanks and tabs", " \t a b \n", "a b"},
      {"ideographic space U+3000", "\u3000gpt-5.5\u3000", "gpt-5.5"},
      {"NBSP, U+2028 and U+205F", "\u00A0x\u2028\u205F", "x"},
      {"file separator U+001C counts as space", "\x1cx\x1f", "x"},
      {"U+200B is not white space", "\u200Bx", "\u200Bx"},
      {"only space gives empty", " \u3000 ", ""},
      {"invalid bytes are kept", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(ParseNumberText, AcceptsWhatTheRuleAllows) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"1.5", 1.5},          {" 2 ", 2.0},          {"+.5", 0.5},       {"5.", 5.0},
      {"1e3", 1000.0},       {"1E-2", 0.01},        {"1_000.5", 1000.5}, {"1e1_0", 1e10},
      {"\u3000 1.5\u3000", 1.5}, {"\uFF11\uFF12", 12.0},  // full-width digits
      {"\u0663.\u0665", 3.5},                            // Arabic-Indic digits
      {"-0", -0.0},          {"0.1", 0.1},          {"1e400", std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},       {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"INF", std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_number_text(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
    // -0.0 == 0.0 holds, so the comparison above cannot tell a lost minus sign; signbit can.
    EXPECT_EQ(std::signbit(*v), std::signbit(c.value));
  }
  for (const char* nan_text : {"nan", "-NaN", "+nAn"}) {
    SCOPED_TRACE(nan_text);
    auto v = parse_number_text(nan_text);
    ASSERT_TRUE(v.has_value());
    // NaN is unequal to itself, which is why these texts cannot sit in the table above.
    EXPECT_TRUE(std::isnan(*v));
  }
}

TEST(ParseNumberText, RejectsEverythingElse) {
  // An underscore needs a digit on both sides, so "1_.5" and "1._5" fail where "1_000.5" passes.
  // "½" has a numeric value but is not a decimal digit.
  const char* rejected[] = {
      "",      "  ",    "abc",   "1,5",   "0x10",  "1 5",   ".",     "e5",   "1e",   "1e+",
      "_1",    "1_",    "1__0",  "1_.5",  "1._5",  "in_f",  "infin", "nann", "--1", "+-1",
      "1.5.2", "1e5.0", "١e",    "½",     "1\u200B",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_number_text(text).has_value());
  }
}

TEST(ParseWholeNumber, DigitsSignsUnderscoresAndSaturation) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Out-of-range values clamp, while malformed text gives nullopt, so a caller can tell the two
  // apart. 9223372036854775808 is one above the maximum and clamps; with a minus sign it is
  // exactly the minimum.
  const Case cases[] = {
      {"7", 7},
      {" +07 ", 7},
      {"-3", -3},
      {"1_000", 1000},
      {"\uFF17", 7},
      {"\u0967\u0966", 10},  // Devanagari
      {"9223372036854775807", max},
      {"9223372036854775808", max},  // saturates, still positive
      {"-9223372036854775808", min},
      {"-99999999999999999999999", min},
      {"1.5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_whole_number(c.text), c.value);
  }
}

TEST(CaseFold, FullFoldingWithoutTurkicRules) {
  EXPECT_EQ(case_fold("C:\\Work\\App"), "c:\\work\\app");
  // Full folding can change the length: ß becomes two letters, so six letters here match seven.
  EXPECT_EQ(case_fold("Straße"), case_fold("STRASSE"));
  EXPECT_EQ(case_fold("\u1E9E"), "ss");         // capital sharp s
  EXPECT_EQ(case_fold("\u0130"), "i\u0307");    // İ
  EXPECT_EQ(case_fold("I"), "i");               // not the Turkic dotless ı
  // Folding touches letter case only; the two path separators stay different.
  EXPECT_NE(case_fold("a/b"), case_fold("a\\b"));
}

}  // namespace
}  // namespace brelwick
