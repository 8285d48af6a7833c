// parse_number_text and parse_whole_number against a reference written
// straight from the rules, with its own UTF-8 decoding (ICU's U8_NEXT), its
// own list of white space, ICU's digit classes and std::from_chars for the
// value.
//
// Input: the first byte chooses the mode. Mode 0 takes the rest as the text
// itself; the other modes build the text from pieces that a number text is
// made of (signs, points, exponents, underscores, the words, every Unicode
// decimal digit, every trimmed white-space character, near misses such as
// other numeric characters and zero-width spaces, and broken UTF-8), one
// piece per byte, so that most texts come close to being numbers.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/text_rules.h"

namespace {

// White space at either end of a text, as the trimming rule lists it.
constexpr char32_t SPACES[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_space(char32_t c) {
  for (char32_t s : SPACES)
    if (s == c) return true;
  return false;
}

const std::vector<char32_t>& all_decimal_digits() {
  static const std::vector<char32_t> digits = [] {
    std::vector<char32_t> found;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c)
      if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) found.push_back(static_cast<char32_t>(c));
    return found;
  }();
  return digits;
}

std::string utf8(char32_t c) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (error) std::abort();
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The text as ASCII after trimming: decimal digits of every script become
// 0..9, ASCII stays, anything else (and any ill-formed byte) becomes '?',
// which no rule accepts.
std::string reference_ascii(std::string_view text) {
  std::vector<int32_t> points;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    points.push_back(c);  // negative for an ill-formed sequence
  }
  std::size_t begin = 0, end = points.size();
  while (begin < end && points[begin] >= 0 && is_space(static_cast<char32_t>(points[begin]))) ++begin;
  while (end > begin && points[end - 1] >= 0 && is_space(static_cast<char32_t>(points[end - 1]))) --end;
  std::string ascii;
  for (std::size_t k = begin; k < end; ++k) {
    const int32_t c = points[k];
    if (c >= 0 && c < 0x80)
      ascii.push_back(static_cast<char>(c));
    else if (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER)
      ascii.push_back(static_cast<char>('0' + u_charDigitValue(c)));
    else
      ascii.push_back('?');
  }
  return ascii;
}

bool digit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One digit, then digits each with at most one underscore before it.
bool digit_run(std::string_view s, std::size_t& i, std::string& kept) {
  if (!digit(s, i)) return false;
  kept.push_back(s[i++]);
  for (;;) {
    if (digit(s, i)) {
      kept.push_back(s[i++]);
    } else if (i < s.size() && s[i] == '_' && digit(s, i + 1)) {
      kept.push_back(s[i + 1]);
      i += 2;
    } else {
      return true;
    }
  }
}

bool same_letters(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

struct Decimal {
  std::string mantissa;  // digits with an optional point
  std::string exponent;  // digits, possibly signed; empty when absent
};

std::optional<double> reference_number(std::string_view text) {
  const std::string ascii = reference_ascii(text);
  std::string_view s = ascii;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (same_letters(s, "inf") || same_letters(s, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (same_letters(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  Decimal d;
  std::size_t i = 0;
  const bool before = digit_run(s, i, d.mantissa);
  bool after = false;
  if (i < s.size() && s[i] == '.') {
    d.mantissa.push_back('.');
    ++i;
    after = digit_run(s, i, d.mantissa);
  }
  if (!before && !after) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.exponent.push_back(s[i++]);
    if (!digit_run(s, i, d.exponent)) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const std::string literal = d.exponent.empty() ? d.mantissa : d.mantissa + "e" + d.exponent;
  double value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (result.ptr != literal.data() + literal.size()) std::abort();
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide which from the decimal
    // magnitude, the exponent saturated far beyond the double range.
    long long magnitude = 0;
    const std::size_t point = d.mantissa.find('.');
    const std::string whole = d.mantissa.substr(0, point);
    const std::size_t first = whole.find_first_not_of('0');
    if (first != std::string::npos) {
      magnitude = static_cast<long long>(whole.size() - first);
    } else if (point != std::string::npos) {
      const std::string fraction = d.mantissa.substr(point + 1);
      magnitude = -static_cast<long long>(fraction.find_first_not_of('0'));
    }
    long long exponent = 0;
    for (char c : d.exponent)
      if (c >= '0' && c <= '9' && exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    if (!d.exponent.empty() && d.exponent[0] == '-') exponent = -exponent;
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    std::abort();
  }
  return sign * value;
}

std::optional<std::int64_t> reference_whole(std::string_view text) {
  const std::string ascii = reference_ascii(text);
  std::string_view s = ascii;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  std::size_t i = 0;
  if (!digit_run(s, i, digits) || i != s.size()) return std::nullopt;
  // Beyond 64 bits the value stays at the limit of its sign.
  constexpr __int128 cap = static_cast<__int128>(1) << 64;
  __int128 value = 0;
  for (char c : digits) value = std::min(cap, value * 10 + (c - '0'));
  if (negative) value = -value;
  const __int128 lo = std::numeric_limits<std::int64_t>::min();
  const __int128 hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::max(lo, std::min(hi, value)));
}

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

std::string show(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    char buffer[5];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out;
}

// Builds a text from one piece per byte; some pieces take the next byte as
// their choice.
std::string build_text(const std::uint8_t* data, std::size_t size) {
  static const char* const PLAIN[] = {
      "0", "1", "7", "9", "+", "-", ".", "e", "E", "_", "__", "inf", "INFINITY", "nan", "NaN",
      "i", "n", "f", "a", "x", ",", " ", "\t", "\n",
      "\xC2\xBD",          // U+00BD vulgar fraction one half: numeric, not a digit
      "\xE2\x85\xA0",      // U+2160 roman numeral one
      "\xC2\xB2",          // U+00B2 superscript two
      "\xE2\x80\x8B",      // U+200B zero width space: not trimmed
      "\xE1\xA0\x8E",      // U+180E Mongolian vowel separator: not trimmed
      "\xEF\xBB\xBF",      // U+FEFF: not trimmed
      "\xEF\xBC\x8B",      // U+FF0B full-width plus sign: no sign
      "\xEF\xBC\x8E",      // U+FF0E full-width full stop: no point
      "\xEF\xBD\x85",      // U+FF45 full-width e: no exponent
      "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xE3\x80",
      nullptr,             // a NUL character
  };
  constexpr std::size_t plain_count = sizeof PLAIN / sizeof PLAIN[0];
  const auto& digits = all_decimal_digits();
  constexpr std::size_t space_count = sizeof SPACES / sizeof SPACES[0];

  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    const std::uint8_t next = i + 1 < size ? data[i + 1] : 0;
    switch (b % 4) {
      case 0:  // a decimal digit of any script
        text += utf8(digits[(static_cast<std::size_t>(b >> 2) * 256 + next) % digits.size()]);
        ++i;
        break;
      case 1:  // a white-space character
        text += utf8(SPACES[next % space_count]);
        ++i;
        break;
      default: {
        const std::size_t k = static_cast<std::size_t>(b >> 1) % plain_count;
        if (PLAIN[k] == nullptr)
          text.push_back('\0');
        else
          text += PLAIN[k];
      }
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  all_decimal_digits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text = data[0] % 4 == 0
                               ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                               : build_text(data + 1, size - 1);

  const auto number = brelwick::parse_number_text(text);
  const auto expected_number = reference_number(text);
  if (number.has_value() != expected_number.has_value() ||
      (number && !same_double(*number, *expected_number))) {
    std::fprintf(stderr, "parse_number_text(\"%s\") = %s, reference %s\n", show(text).c_str(),
                 number ? std::to_string(*number).c_str() : "none",
                 expected_number ? std::to_string(*expected_number).c_str() : "none");
    std::abort();
  }

  const auto whole = brelwick::parse_whole_number(text);
  const auto expected_whole = reference_whole(text);
  if (whole != expected_whole) {
    std::fprintf(stderr, "parse_whole_number(\"%s\") = %s, reference %s\n", show(text).c_str(),
                 whole ? std::to_string(*whole).c_str() : "none",
                 expected_whole ? std::to_string(*expected_whole).c_str() : "none");
    std::abort();
  }

  // A whole number is also a number text with the same value, as long as
  // the double holds it exactly.
  if (whole && std::abs(static_cast<double>(*whole)) < 9007199254740992.0 &&
      (!number || *number != static_cast<double>(*whole))) {
    std::fprintf(stderr, "\"%s\" is the whole number %lld but not that number text\n",
                 show(text).c_str(), static_cast<long long>(*whole));
    std::abort();
  }
  return 0;
}
