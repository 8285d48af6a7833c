/*
 * Pins the exact text or double returned by the number formatting, cent rounding and summation
 * functions. Rows sit at the boundaries where a result changes form or rounding direction, and
 * results are compared without a tolerance. Some demands run through several tests: rounding works
 * on the stored binary value, a nan shows no sign, and the process locale has no influence.
 */
#include "formats/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brelwick {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A nan with its sign bit set, as 0.0 * -inf or -nan arithmetic produces.
const double negative_nan = std::copysign(nan, -1.0);

TEST(FormatGrouped, GroupsOfThreeFromTheRight) {
  struct Case {
    std::int64_t value;
    const char* expected;
    const char* catches;
  };
  const Case cases[] = {
      {0, "0", "zero must print a digit"},
      {999, "999", "comma before a group that is not full"},
      {1000, "1,000", "first group boundary"},
      {1234567, "1,234,567", "grouping from the left instead of the right"},
      {-1234, "-1,234", "comma between sign and digits"},
      {-999, "-999", "comma between sign and a three-digit number"},
      {INT64_MAX, "9,223,372,036,854,775,807", "largest value"},
      {INT64_MIN, "-9,223,372,036,854,775,808", "negating INT64_MIN overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(format_grouped(c.value), c.expected);
  }
}

TEST(FormatTwoDecimals, RoundsTheExactBinaryValueHalfEven) {
  struct Case {
    double value;
    const char* expected;
    const char* catches;
  };
  // 2.675 and 1.005 have no exact binary form and are stored slightly below the tie, so they round
  // down. 0.125 and 0.375 are stored exactly and are true ties, which go to the even last digit:
  // 0.12 and 0.38.
  const Case cases[] = {
      {2.675, "2.67", "rounding the decimal literal instead of the stored value"},
      {1.005, "1.00", "rounding the decimal literal instead of the stored value"},
      {0.125, "0.12", "exact tie rounded away from zero instead of to even"},
      {0.375, "0.38", "exact tie rounded toward zero instead of to even"},
      {-0.001, "-0.00", "sign of a value that rounds to zero dropped"},
      {0.0, "0.00", "too few decimals"},
      {1234567.891, "1234567.89", "grouping or scientific notation for big values"},
      {1e20, "100000000000000000000.00", "scientific notation for very big values"},
      {inf, "inf", "infinity"},
      {-inf, "-inf", "negative infinity"},
      {nan, "nan", "nan"},
      {negative_nan, "nan", "a sign shown on a nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(format_two_decimals(c.value), c.expected);
  }
}

TEST(RoundCents, NearestMultipleOfOneCentFromTheExactValue) {
  struct Case {
    double value;
    double expected;
    const char* catches;
  };
  // The first two products are both 1.005 on paper, yet they land on opposite sides of the tie in
  // binary and so give 1.00 and 1.01. The largest double has no cents to round, and scaling it by
  // 100 would overflow to infinity.
  const Case cases[] = {
      // 2,010,000 tokens at 0.5 per million: the product is stored just below
      // 1.005, so naive round(x * 100) / 100 gives 1.01.
      {2010000 / 1e6 * 0.5, 1.0, "rounding after scaling by 100"},
      {402000 / 1e6 * 2.5, 1.01, "result not the double nearest the decimal"},
      {0.125, 0.12, "exact tie not going to the even cent"},
      {0.375, 0.38, "exact tie not going to the even cent"},
      {2.675, 2.67, "rounding the decimal literal instead of the stored value"},
      {-1.234, -1.23, "negative values"},
      {12345.678, 12345.68, "ordinary rounding up"},
      {1.7976931348623157e308, 1.7976931348623157e308, "largest double must pass unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(round_cents(c.value), c.expected);
  }
}

TEST(RoundCents, NonFiniteValuesPassThrough) {
  EXPECT_EQ(round_cents(inf), inf);
  EXPECT_EQ(round_cents(-inf), -inf);
  EXPECT_TRUE(std::isnan(round_cents(nan)));
}

TEST(FormatPlainNumber, ShortestRoundTripWithPointOrExponent) {
  struct Case {
    double value;
    const char* expected;
    const char* catches;
  };
  // Decimal exponents from -4 to 15 are written positionally, others in scientific form: 1e15 gets
  // all its digits plus ".0", while 1e16 becomes "1e+16". An exponent has a sign and at least two
  // digits. The digits are the fewest that read back to the same double, which for 0.1 + 0.2 takes
  // 17.
  const Case cases[] = {
      {2.0, "2.0", "whole number written without a point"},
      {0.055, "0.055", "more digits than the shortest round trip"},
      {0.1 + 0.2, "0.30000000000000004", "too few digits to read back"},
      {100000.0, "100000.0", "scientific notation too early"},
      {0.0001, "0.0001", "lowest positional exponent -4"},
      {0.00001, "1e-05", "exponent -5 written positionally, or one exponent digit"},
      {0.000123, "0.000123", "leading zeros after the point"},
      {1e15, "1000000000000000.0", "highest positional exponent 15"},
      {1e16, "1e+16", "exponent 16 written positionally, or a mantissa '1.0'"},
      {1.2345678901234568e16, "1.2345678901234568e+16", "mantissa point in scientific form"},
      {123456789012345.6, "123456789012345.6", "point inside the digits"},
      {12.5, "12.5", "point inside the digits"},
      {-0.0, "-0.0", "sign of negative zero"},
      {0.0, "0.0", "zero"},
      {-2.5, "-2.5", "negative value"},
      {5e-324, "5e-324", "smallest subnormal, three exponent digits"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "largest double"},
      {1e100, "1e+100", "three exponent digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    // The style matters only for nan and the infinities, so these finite rows must come out the
    // same in both.
    EXPECT_EQ(format_plain_number(c.value, NonFiniteStyle::lower), c.expected);
    EXPECT_EQ(format_plain_number(c.value, NonFiniteStyle::json), c.expected);
  }
}

TEST(FormatPlainNumber, NonFiniteWordsDependOnTheStyle) {
  struct Case {
    double value;
    const char* lower;
    const char* json;
  };
  const Case cases[] = {
      {nan, "nan", "NaN"},
      {negative_nan, "nan", "NaN"},  // the sign bit of a nan is not shown
      {inf, "inf", "Infinity"},
      {-inf, "-inf", "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    EXPECT_EQ(format_plain_number(c.value, NonFiniteStyle::lower), c.lower);
    EXPECT_EQ(format_plain_number(c.value, NonFiniteStyle::json), c.json);
  }
}

TEST(FormatPlainNumber, ReadsBackToTheSameDouble) {
  const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 6.02214076e23, 4.9e-324,
                           123456.789e10, 0.3 * 3.0};
  for (const double value : values) {
    const std::string text = format_plain_number(value, NonFiniteStyle::lower);
    SCOPED_TRACE(text);
    double read_back = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), read_back);
    // The whole text must be consumed; otherwise a malformed tail would go unnoticed whenever the
    // part before it has the right value.
    EXPECT_EQ(result.ptr, text.data() + text.size());
    EXPECT_EQ(read_back, value);
  }
}

TEST(FormatSixSignificant, LikePrintfGButNanUnsigned) {
  struct Case {
    double value;
    const char* expected;
    const char* catches;
  };
  // The notation follows the exponent after rounding to six digits, as with printf's %g: 999999.5
  // starts at exponent 5, rounds to 1.00000e+06 and is then written in scientific form. Trailing
  // zeros and a bare point are dropped, so 2.0 is "2" here but "2.0" from format_plain_number.
  const Case cases[] = {
      {0.055, "0.055", "trailing zeros kept"},
      {2.0, "2", "bare point kept"},
      {2.5, "2.5", "fraction dropped"},
      {100000.0, "100000", "exponent 5 switched to scientific"},
      {1500000.0, "1.5e+06", "exponent 6 kept positional"},
      {0.00001, "1e-05", "exponent -5 kept positional"},
      {0.0001, "0.0001", "exponent -4 switched to scientific"},
      {0.1234567, "0.123457", "more than six significant digits"},
      {999999.5, "1e+06", "notation chosen before rounding"},
      {-1.0, "-1", "negative values"},
      {0.0, "0", "zero"},
      {inf, "inf", "infinity"},
      {-inf, "-inf", "negative infinity"},
      {nan, "nan", "nan"},
      {negative_nan, "nan", "printf's '-nan' for a nan with the sign bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(format_six_significant(c.value), c.expected);
  }
}

// A GUI toolkit may switch the process to the user's locale, where the
// decimal separator can be a comma; file and dialog texts must not change.
TEST(NumberFormats, IgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the storage behind the returned pointer, so the name is
  // copied before the loop changes the locale.
  const std::string saved = previous ? previous : "C";
  bool switched = false;
  // The same locale is spelled differently between systems. For a name that is not installed,
  // setlocale returns null and leaves the locale as it was.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // The four results are taken under the foreign locale but checked only after it is restored, so
  // the process is back in its former state whatever the checks report.
  const std::string six = format_six_significant(2.5);
  const std::string two = format_two_decimals(2.5);
  const std::string plain = format_plain_number(2.5, NonFiniteStyle::lower);
  const double cents = round_cents(1.234);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(six, "2.5");
  EXPECT_EQ(two, "2.50");
  EXPECT_EQ(plain, "2.5");
  EXPECT_EQ(cents, 1.23);
}

TEST(NeumaierSum, CompensatesRoundingOfEachAddition) {
  const std::vector<double> tenths(10, 0.1);
  double plain = 0.0;
  for (const double x : tenths) plain += x;
  // Without this drift the next check would prove nothing, since a plain loop would pass it as
  // well.
  ASSERT_NE(plain, 1.0);  // the premise: a plain sum drifts
  EXPECT_EQ(neumaier_sum(tenths), 1.0);
}

TEST(NeumaierSum, SmallTermAfterLargeOneIsKept) {
  // Kahan's variant loses the 1.0 here; Neumaier's branch on the larger
  // magnitude keeps it.
  const std::vector<double> terms = {1.0, 1e100, 1.0, -1e100};
  // Adding 1e100 swallows the first 1.0, which goes into the correction, and the second 1.0
  // follows it there, making 2.0. Then -1e100 cancels the running sum to 0, and the correction
  // alone gives the result.
  EXPECT_EQ(neumaier_sum(terms), 2.0);
}

TEST(NeumaierSum, EmptyAndNonFiniteSums) {
  struct Case {
    std::vector<double> terms;
    double expected;  // nan means any nan
    const char* catches;
  };
  // Once the running sum is infinite, the correction can become nan or an opposite infinity and
  // must not spoil the result. In the 1e308 row both terms are finite but their sum overflows:
  // (1e308 - inf) + 1e308 is -inf, and adding that to inf would give nan.
  const Case cases[] = {
      {{}, 0.0, "an empty sum must be zero"},
      {{1.0, inf, 2.0}, inf, "correction inf - inf turning inf into nan"},
      {{-inf, 1.0}, -inf, "correction turning -inf into nan"},
      {{1e308, 1e308}, inf, "overflow of finite terms turned into nan"},
      {{inf, -inf}, nan, "inf + -inf must give nan"},
      {{1.0, nan}, nan, "nan must propagate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    const double sum = neumaier_sum(c.terms);
    // A nan never equals itself, so a row expecting one has to go through isnan instead of
    // EXPECT_EQ.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(sum)) << sum;
    } else {
      EXPECT_EQ(sum, c.expected);
    }
  }
}

}  // namespace
}  // namespace brelwick
