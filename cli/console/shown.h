// How text that a person typed is shown back on the terminal: escaped as
// `visible::escaped` escapes it, and never much longer than a line: after
// kShownLength characters or escapes, the rest is cut and "..." marks the
// cut. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/visible.h"

namespace ferrolune::cli {

inline constexpr size_t kShownLength = 64;
inline constexpr std::string_view kCutMark = visible::kCutMark;

std::string shown(std::string_view typed);

}  // namespace ferrolune::cli
