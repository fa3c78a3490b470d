// How text that a person typed is shown back on the terminal: visible
// characters only, and never much longer than a line.
//
// Printable characters pass as they are. Characters that steer the terminal
// or hide themselves (control characters, escape sequences, bidirectional
// overrides, zero-width and line-separator characters) are shown as
// \u{hex}, with \t, \n and \r for the common three; a byte that is not valid
// UTF-8 is shown as \xHH; a backslash is shown as \\ so that every escape in
// the output stands for one thing. After kShownLength characters or escapes,
// the rest is cut and "..." marks the cut. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrolune::cli {

inline constexpr size_t kShownLength = 64;
inline constexpr std::string_view kCutMark = "...";

std::string shown(std::string_view typed);

}  // namespace ferrolune::cli
