// Padme rounding: pads a length so that only its top few bits can vary, for
// objects whose stored size should say little about their content. Padding
// costs at most about 12% and leaves O(log log n) bits of the length.
// A pure function; thread-safe.
#pragma once

#include <bit>
#include <cstddef>

namespace ferrolune {

// `len` rounded up to a multiple of 2^(E - S), where E = floor(log2 len) and
// S is the number of bits needed to write E. Lengths below 2 stay as they are.
constexpr size_t padme(size_t len) {
  if (len < 2) return len;
  size_t e = std::bit_width(len) - 1;  // floor(log2 len)
  size_t s = std::bit_width(e);        // bits needed to write e
  size_t step = size_t{1} << (e - s);
  return (len + step - 1) / step * step;
}

}  // namespace ferrolune
