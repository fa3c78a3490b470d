#include "core/backup/chunker.h"

#include <algorithm>

namespace ferrolune::backup::chunker {
namespace {

// The hash at byte i depends only on the 64 bytes up to i: older bytes are
// shifted out of the 64-bit word. So the hash can be taken up anywhere by
// hashing the 64 bytes before that point (or the bytes from the minimum
// size, where hashing starts, when those are fewer), and a stretch of bytes
// can be scanned as several independent runs at once. One run is bound by
// the chain of shifts and adds from byte to byte; four side by side keep
// the processor's units busy instead.
constexpr size_t kRuns = 4;
constexpr size_t kRunBytes = 8192;
constexpr size_t kBlock = kRuns * kRunBytes;

// The hash of the bytes before `at`, as the rolling hash has it there.
inline uint64_t taken_up(const uint8_t* p, size_t at, const keys::GearTable& gear) {
  uint64_t h = 0;
  for (size_t i = at >= kMin + 64 ? at - 64 : kMin; i < at; ++i) h = (h << 1) + gear[p[i]];
  return h;
}

// The first i in [from, to) after which (h & Mask) == 0, plus one (the
// length of the chunk ending there), or 0. Whole blocks are scanned as four
// runs; a block is done before its answer is read, so a cut found by a later
// run counts only when the earlier runs found none.
template <uint64_t Mask>
size_t scan(const uint8_t* p, size_t from, size_t to, const keys::GearTable& gear) {
  size_t at = from;
  for (; at + kBlock <= to; at += kBlock) {
    const uint8_t* r0 = p + at;
    const uint8_t* r1 = r0 + kRunBytes;
    const uint8_t* r2 = r1 + kRunBytes;
    const uint8_t* r3 = r2 + kRunBytes;
    uint64_t h0 = taken_up(p, at, gear), h1 = taken_up(p, at + kRunBytes, gear),
             h2 = taken_up(p, at + 2 * kRunBytes, gear), h3 = taken_up(p, at + 3 * kRunBytes, gear);
    size_t hit[kRuns] = {kRunBytes, kRunBytes, kRunBytes, kRunBytes};
    for (size_t i = 0; i < kRunBytes; ++i) {
      h0 = (h0 << 1) + gear[r0[i]];
      h1 = (h1 << 1) + gear[r1[i]];
      h2 = (h2 << 1) + gear[r2[i]];
      h3 = (h3 << 1) + gear[r3[i]];
      // Cuts are rare (one in 2^18 bytes or fewer): each test is a branch
      // that is almost never taken, and only a run's first cut counts.
      if ((h0 & Mask) == 0) [[unlikely]] hit[0] = std::min(hit[0], i);
      if ((h1 & Mask) == 0) [[unlikely]] hit[1] = std::min(hit[1], i);
      if ((h2 & Mask) == 0) [[unlikely]] hit[2] = std::min(hit[2], i);
      if ((h3 & Mask) == 0) [[unlikely]] hit[3] = std::min(hit[3], i);
    }
    for (size_t r = 0; r < kRuns; ++r) {
      if (hit[r] != kRunBytes) return at + r * kRunBytes + hit[r] + 1;
    }
  }
  uint64_t h = taken_up(p, at, gear);
  for (size_t i = at; i < to; ++i) {
    h = (h << 1) + gear[p[i]];
    if ((h & Mask) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

size_t cut(const uint8_t* p, size_t n, const keys::GearTable& gear) {
  if (n <= kMin) return n;
  if (size_t len = scan<kMaskBefore>(p, kMin, std::min(n, kNormal), gear)) return len;
  if (n <= kNormal) return n;
  if (size_t len = scan<kMaskAfter>(p, kNormal, std::min(n, kMax), gear)) return len;
  return std::min(n, kMax);
}

}  // namespace ferrolune::backup::chunker
