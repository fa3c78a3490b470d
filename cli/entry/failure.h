// How a failure returned by the program's main reaches the terminal, and a
// program that asked for JSON.
#pragma once

#include <string>

#include "base/error.h"

namespace ferrolune::cli {

// "Error: " and the message; when there are causes, an empty line,
// "Caused by:" and one line per cause (indented four blanks when there is
// one, numbered from 0 in five columns when there are more). Ends with a
// newline. A failure the command put into words itself (main::Told) is its
// text alone; one put into words (InWords) is shown without what lies
// beneath the words.
std::string render_failure(const Error& e);

// The same failure for a program that asked for JSON: the object
// {"error": words} and a newline, the words being the message and each
// cause joined by ": " (as the agent words its own failures; one put into
// words, InWords, as shown), or the text of a failure the command put into
// words, without its last newline.
std::string failure_json(const Error& e);

}  // namespace ferrolune::cli
