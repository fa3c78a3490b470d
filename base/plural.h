// Counts in texts for people: a number and its noun, the noun singular for
// exactly one ("1 file", "0 files", "2 files"). Both forms are given, since
// English plurals aren't regular ("1 point in time", "3 points in time").
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrolune::plural {

std::string count(uint64_t n, std::string_view one, std::string_view many);

// `one` when n is 1, else `many`: the words that agree with a count ("is" /
// "are").
std::string_view agree(uint64_t n, std::string_view one, std::string_view many);

}  // namespace ferrolune::plural
