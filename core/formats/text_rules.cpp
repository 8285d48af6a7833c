#include "formats/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace brelwick {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `i`. On an ill-formed sequence gives U+FFFD and
// advances past its maximal subpart only, so the byte that broke the
// sequence is read again as the start of the next one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    return REPLACEMENT;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return REPLACEMENT;
    }
    const unsigned char b = byte(k);
    const unsigned char min = n == 1 ? lo : 0x80;
    const unsigned char max = n == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      i = k;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

// Maps a code point to its ASCII form for number parsing: Unicode decimal
// digits become '0'..'9', other ASCII characters stay, anything else is no
// part of a number.
std::optional<char> number_char(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
    const int32_t value = u_charDigitValue(static_cast<UChar32>(c));
    if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  }
  return std::nullopt;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Trims, maps digits to ASCII and removes the underscores that stand between
// two digits. Nothing when a character cannot be part of a number or an
// underscore stands anywhere else.
std::optional<std::string> number_ascii(std::string_view text) {
  const std::u32string points = decode_utf8(trim(text));
  std::string mapped;
  mapped.reserve(points.size());
  for (char32_t c : points) {
    auto m = number_char(c);
    if (!m || *m == '\0') return std::nullopt;
    mapped.push_back(*m);
  }
  std::string out;
  out.reserve(mapped.size());
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    if (mapped[i] != '_') {
      out.push_back(mapped[i]);
      continue;
    }
    const bool between_digits =
        i > 0 && i + 1 < mapped.size() && is_ascii_digit(mapped[i - 1]) && is_ascii_digit(mapped[i + 1]);
    if (!between_digits) return std::nullopt;
  }
  return out;
}

// Removes a leading + or - and tells whether it was a minus.
bool take_sign(std::string_view& s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// [digits][.digits][(e|E)[sign]digits] with at least one mantissa digit.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// strtod in the "C" locale: the viewer's toolkit switches the process to the
// user's locale, where the decimal point may be a comma.
double strtod_c(const std::string& s) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
  return std::string(text.substr(0, i));
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    // A genuine U+FFFD is three bytes long; a replacement is shorter.
    if (c == REPLACEMENT && i - start != 3) return false;
    if (c == REPLACEMENT && static_cast<unsigned char>(text[start]) != 0xEF) return false;
  }
  return true;
}

bool is_text_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view text) {
  // Most texts begin and end with a printable ASCII character and need no
  // decoding at all.
  const auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return std::string(text);
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    const bool space = is_text_space(c);
    if (!space) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string trim_windows_path(std::string_view text) {
  static constexpr std::string_view EXTENDED_PREFIX = "\\\\?\\";
  std::string path = trim(text);
  if (path.starts_with(EXTENDED_PREFIX)) path.erase(0, EXTENDED_PREFIX.size());
  return path;
}

std::optional<double> parse_number_text(std::string_view text) {
  const auto ascii = number_ascii(text);
  if (!ascii || ascii->empty()) return std::nullopt;
  std::string_view s = *ascii;
  const bool negative = take_sign(s);
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(s, "nan"))
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (!is_decimal_literal(s)) return std::nullopt;
  const double magnitude = strtod_c(std::string(s));
  return negative ? -magnitude : magnitude;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  const auto ascii = number_ascii(text);
  if (!ascii || ascii->empty()) return std::nullopt;
  std::string_view s = *ascii;
  const bool negative = take_sign(s);
  if (s.empty()) return std::nullopt;
  // Accumulate toward the sign so that INT64_MIN itself is reachable.
  std::int64_t value = 0;
  bool saturated = false;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    if (saturated) continue;
    const int digit = c - '0';
    if (negative) {
      if (value < (min + digit) / 10) {
        value = min;
        saturated = true;
      } else {
        value = value * 10 - digit;
      }
    } else {
      if (value > (max - digit) / 10) {
        value = max;
        saturated = true;
      } else {
        value = value * 10 + digit;
      }
    }
  }
  return value;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

std::string case_fold(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace brelwick
