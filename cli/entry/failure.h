// How a failure returned by the program's main reaches the terminal.
#pragma once

#include <string>

#include "base/error.h"

namespace ferrolune::cli {

// "Error: " and the message; when there are causes, an empty line,
// "Caused by:" and one line per cause (indented four blanks when there is
// one, numbered from 0 in five columns when there are more). Ends with a
// newline. A failure the command put into words itself (main::Told) is its
// text alone.
std::string render_failure(const Error& e);

}  // namespace ferrolune::cli
