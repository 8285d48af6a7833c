// Text rules shared by the readers, the report tool and the viewer:
// UTF-8 code points, Unicode trimming, number texts, whole numbers and
// full case folding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelwick {

// Decodes UTF-8 into code points. Every ill-formed byte sequence becomes one
// U+FFFD per maximal invalid subpart, as the Unicode standard recommends, so
// ASCII bytes are never swallowed by a broken sequence before them.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// Number of code points (ill-formed sequences counted as decode_utf8 counts
// them).
std::size_t code_point_count(std::string_view text);

// The first `count` code points of `text` (all of it when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

// Strict UTF-8 validity: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The white space that trimming removes: U+0009..U+000D, U+001C..U+001F,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_text_space(char32_t c);

// Removes that white space at both ends. Ill-formed bytes are kept as they
// are; they are never white space.
std::string trim(std::string_view text);

// A path as the client may have stored it: trimmed, then stripped of one
// leading \\?\ (the Windows extended-length prefix), as the rollout paths
// and the working directories of the index are read.
std::string trim_windows_path(std::string_view text);

// A number text: after trimming, an optional sign and then inf, infinity or
// nan in any letter case, or a decimal number (digits with an optional point,
// at least one digit, an optional exponent). A single underscore may stand
// between two digits, and every Unicode decimal digit counts as a digit.
// Gives the nearest double, or nothing when the text is no number.
std::optional<double> parse_number_text(std::string_view text);

// A whole number: optional white space around an optional sign and decimal
// digits (single underscores between digits, digits of any script). Values
// beyond 64 bits saturate at the int64 limits, so that their sign still
// decides every later check.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// The items with `separator` between each two of them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Full Unicode case folding (common and full mappings, no Turkic special
// cases): ß and ẞ give "ss", İ gives "i̇".
std::string case_fold(std::string_view text);

}  // namespace brelwick
