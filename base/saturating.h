// Sums and differences of counts and times that stop at the ends of the
// unsigned range instead of wrapping round: a far-off time plus a span stays
// the farthest time, and an age measured from a time still to come is none.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <limits>

namespace ferrolune {

// a + b, or the largest value when the sum does not fit.
constexpr uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// a - b, or 0 when b is the larger.
constexpr uint64_t subtract_saturating(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace ferrolune
