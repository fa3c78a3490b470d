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
  // Four bytes a round, with the hash chain cut short: h four bytes on is
  // (h << 4) plus the four table values weighted 8, 4, 2, 1, and those sums
  // do not wait for h. Only one shift and add a round then waits for the
  // previous round, and each of the four hashes is still tested in order,
  // so the cuts are exactly those of the plain loop.
  for (; i + 4 <= to; i += 4) {
    const uint64_t g1 = gear[p[i]], g2 = gear[p[i + 1]], g3 = gear[p[i + 2]],
                   g4 = gear[p[i + 3]];
    const uint64_t t2 = (g1 << 1) + g2, t3 = (t2 << 1) + g3, t4 = (t3 << 1) + g4;
    const uint64_t h1 = (h << 1) + g1, h2 = (h << 2) + t2, h3 = (h << 3) + t3;
    h = (h << 4) + t4;
    if ((h1 & Mask) == 0) [[unlikely]] {
      h = h1;
      return i + 1;
    }
    if ((h2 & Mask) == 0) [[unlikely]] {
      h = h2;
      return i + 2;
    }
    if ((h3 & Mask) == 0) [[unlikely]] {
      h = h3;
      return i + 3;
    }
    if ((h & Mask) == 0) [[unlikely]] return i + 4;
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
