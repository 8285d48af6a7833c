// Writing JsonValue as text: every member and element on a line of its own,
// two spaces of indent per level, a comma right after every member or
// element but the last, ": " after each key, {} and []
// for empty containers, non-ASCII written as is, only the double quote, the
// backslash and control characters escaped, no line break at the end.
#pragma once

#include <string>

#include "formats/json_value.h"

namespace brelwick {

std::string to_json_text(const JsonValue& value);

}  // namespace brelwick
