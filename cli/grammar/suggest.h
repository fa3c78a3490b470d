// Which known name a mistyped one was probably meant to be, for the tips
// that follow a command-line mistake.
//
// Names are compared by Jaro similarity, options without their leading "--";
// the closest one above 0.7 wins, the first in order on a tie. Pure;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrolune::cli {

// Jaro similarity of two byte strings, from 0 (nothing alike) to 1 (equal).
double jaro(std::string_view a, std::string_view b);

std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& names);

}  // namespace ferrolune::cli
