#include "core/backup/chunker.h"

#include <algorithm>

namespace ferrolune::backup::chunker {
namespace {

// The first i in [from, to) after which (h & mask) == 0, plus one (the
// length of the chunk ending there), or 0; `h` carries on.
template <uint64_t Mask>
inline size_t scan(const uint8_t* p, size_t from, size_t to, uint64_t& h,
                   const keys::GearTable& gear) {
  size_t i = from;
  // Four bytes a round: the hash chain is serial anyway, and unrolling only
  // spares the loop's own compare and branch.
  for (; i + 4 <= to; i += 4) {
    h = (h << 1) + gear[p[i]];
    if ((h & Mask) == 0) return i + 1;
    h = (h << 1) + gear[p[i + 1]];
    if ((h & Mask) == 0) return i + 2;
    h = (h << 1) + gear[p[i + 2]];
    if ((h & Mask) == 0) return i + 3;
    h = (h << 1) + gear[p[i + 3]];
    if ((h & Mask) == 0) return i + 4;
  }
  for (; i < to; ++i) {
    h = (h << 1) + gear[p[i]];
    if ((h & Mask) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

size_t cut(const uint8_t* p, size_t n, const keys::GearTable& gear) {
  if (n <= kMin) return n;
  uint64_t h = 0;
  if (size_t len = scan<kMaskBefore>(p, kMin, std::min(n, kNormal), h, gear)) return len;
  if (n <= kNormal) return n;
  if (size_t len = scan<kMaskAfter>(p, kNormal, std::min(n, kMax), h, gear)) return len;
  return std::min(n, kMax);
}

}  // namespace ferrolune::backup::chunker
