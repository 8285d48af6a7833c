#include "formats/number_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace brelwick {

namespace {

// Text for a value that is not finite. A nan is shown without a sign even
// when its sign bit is set, so the output does not depend on how it arose.
std::string non_finite_text(double value, NonFiniteStyle style) {
  const bool json = style == NonFiniteStyle::json;
  if (std::isnan(value)) return json ? "NaN" : "nan";
  if (value > 0) return json ? "Infinity" : "inf";
  return json ? "-Infinity" : "-inf";
}

// Fixed notation with two decimals from the exact binary value; to_chars
// rounds the exact value half-even, as glibc printf does.
std::string fixed_two(double value) {
  char buffer[400];  // DBL_MAX has 309 integer digits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string format_grouped(std::int64_t value) {
  // Work on the magnitude as unsigned so INT64_MIN needs no special case.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string reversed;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) reversed.push_back(',');
    reversed.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  if (value < 0) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string format_two_decimals(double value) {
  if (!std::isfinite(value)) return non_finite_text(value, NonFiniteStyle::lower);
  return fixed_two(value);
}

double round_cents(double value) {
  // From 2^52 on every double is a whole number, so it already is a
  // multiple of 0.01 and the text round trip would gain nothing.
  constexpr double whole_numbers_only = 4503599627370496.0;  // 2^52
  if (!std::isfinite(value) || std::fabs(value) >= whole_numbers_only) return value;
  const std::string text = fixed_two(value);
  double rounded = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

std::string format_plain_number(double value, NonFiniteStyle style) {
  if (!std::isfinite(value)) return non_finite_text(value, style);

  // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

  const bool negative = scientific.front() == '-';
  const std::size_t e_pos = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, integer_digits);
        out += '.';
        out += digits.substr(integer_digits);
      }
    }
    return out;
  }

  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

std::string format_six_significant(double value) {
  if (std::isnan(value)) return "nan";  // printf would write "-nan" for a negative nan
  // to_chars with a precision behaves like printf's %.6g in the C locale:
  // exact rounding, notation chosen from the rounded exponent, trailing
  // zeros dropped. snprintf is avoided because a GUI may switch the process
  // locale and with it the decimal point.
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

double neumaier_sum(std::span<const double> terms) {
  CompensatedSum sum;
  for (const double term : terms) sum.add(term);
  return sum.total();
}

void CompensatedSum::add(double term) {
  const double next = sum_ + term;
  if (std::fabs(sum_) >= std::fabs(term)) {
    correction_ += (sum_ - next) + term;
  } else {
    correction_ += (term - next) + sum_;
  }
  sum_ = next;
}

void CompensatedSum::add(const CompensatedSum& part) {
  add(part.sum_);
  correction_ += part.correction_;
}

double CompensatedSum::total() const {
  // Once the sum overflows or meets a nan the correction holds inf - inf,
  // which would turn an infinite total into nan.
  if (!std::isfinite(sum_)) return sum_;
  return sum_ + correction_;
}

CountOverflowError::CountOverflowError()
    : std::overflow_error("a sum of counts left the 64-bit range") {}

std::int64_t add_counts(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw CountOverflowError();
  return sum;
}

std::int64_t subtract_counts(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) throw CountOverflowError();
  return difference;
}

}  // namespace brelwick
