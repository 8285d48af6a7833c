// What a user reads when a run or an action fails: the core's failures
// carry their paths, numbers and kinds, and are worded here, once for the
// report tool and the viewer alike.
#pragma once

#include <chrono>
#include <exception>
#include <string>

namespace brelwick {

// The user's text for a failure, in the interface's language. The core's
// typed failures are worded from their data; any other exception (the
// front ends' own, already worded, or one of the library's) gives its
// what(). The text may hold a line break; it has none at its end.
std::string failure_text(const std::exception& failure);

// A whole number of milliseconds as seconds: "10", "0.25".
std::string seconds_text(std::chrono::milliseconds ms);

}  // namespace brelwick
