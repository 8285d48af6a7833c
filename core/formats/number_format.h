// Number formats and sums shared by the console, the report files, the price
// file and the viewer. Every format works from the exact binary value of a
// double; none goes through a locale.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace brelwick {

// 1234567 -> "1,234,567"; negative numbers keep their sign in front.
std::string format_grouped(std::int64_t value);

// Fixed point with exactly two decimals, rounded half-even from the exact
// binary value: 1.005 -> "1.00" (it is stored just below), 0.125 -> "0.12".
// Non-finite values give "nan", "inf" or "-inf" (a nan never shows a sign).
std::string format_two_decimals(double value);

// The nearest multiple of 0.01 to the exact binary value, ties to even,
// returned as the double nearest to that decimal. Non-finite values pass
// through unchanged.
double round_cents(double value);

// How a value that is not finite is written.
enum class NonFiniteStyle {
  lower,  // nan, inf, -inf (CSV files)
  json,   // NaN, Infinity, -Infinity (JSON files, the price file)
};

// The shortest text that reads back to the same double, always with a point
// or an exponent: positional when the decimal exponent is from -4 to 15,
// otherwise d.ddde±XX with at least two exponent digits.
// 2.0, 0.055, 100000.0, 0.0001, 1e-05, 1e+16, 1.2345678901234568e+16.
std::string format_plain_number(double value, NonFiniteStyle style);

// Six significant digits, correctly rounded, as the price dialog shows a
// price: fixed notation when the decimal exponent of the rounded value is
// from -4 to 5, scientific otherwise (e, sign, at least two digits); trailing
// zeros and a bare point dropped. 0.055, 2, 100000, 1.5e+06, 1e-05, inf, nan.
std::string format_six_significant(double value);

// Neumaier's compensated sum, terms taken in order. When the running sum is
// not finite the correction would only turn it into nan, so the plain sum is
// returned instead (inf stays inf; inf and -inf give nan).
double neumaier_sum(std::span<const double> terms);

// The same sum built up a term at a time, and from sums of parts: adding a
// part's sum takes its total and its correction in, so a tree of parts adds
// up in one pass from the leaves with the accuracy of one sum.
class CompensatedSum {
 public:
  void add(double term);
  void add(const CompensatedSum& part);
  // The compensated total; not finite once the sum is not.
  double total() const;

 private:
  double sum_ = 0.0;
  double correction_ = 0.0;
};

// Raised when a sum of counts would leave the 64-bit range: a wrapped total
// would be a plainly wrong figure, so the run ends with this failure instead.
class CountOverflowError : public std::overflow_error {
 public:
  CountOverflowError();
};

// a + b and a - b on counts, raising CountOverflowError instead of wrapping.
std::int64_t add_counts(std::int64_t a, std::int64_t b);
std::int64_t subtract_counts(std::int64_t a, std::int64_t b);

}  // namespace brelwick
