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
  if (from >= to) return 0;
  size_t at = from;
  for (; at + kBlock <= to; at += kBlock) {
    const uint8_t* b = p + at;
    uint64_t h[kRuns];
    size_t hit[kRuns];
    for (size_t r = 0; r < kRuns; ++r) {
      h[r] = taken_up(p, at + r * kRunBytes, gear);
      hit[r] = kRunBytes;
    }
    // Each byte of a run costs two loads (the byte, its table entry), one
    // shift-and-add and one test; the loop is unrolled so that its own
    // counting doesn't add to that. Cuts are rare (one in 2^18 bytes or
    // fewer): each test is a branch almost never taken, and only a run's
    // first cut counts.
#pragma GCC unroll 4
    for (size_t i = 0; i < kRunBytes; ++i) {
#pragma GCC unroll 4
      for (size_t r = 0; r < kRuns; ++r) {
        h[r] = (h[r] << 1) + gear[b[r * kRunBytes + i]];
        if ((h[r] & Mask) == 0) [[unlikely]] hit[r] = std::min(hit[r], i);
      }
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

size_t first_cut(const uint8_t* p, size_t n, const keys::GearTable& gear, size_t from) {
  if (size_t len = scan<kMaskBefore>(p, std::max(from, kMin), std::min(n, kNormal), gear)) {
    return len;
  }
  return scan<kMaskAfter>(p, std::max(from, kNormal), std::min(n, kMax), gear);
}

size_t cut(const uint8_t* p, size_t n, const keys::GearTable& gear) {
  const size_t len = first_cut(p, n, gear);
  return len ? len : std::min(n, kMax);
}

}  // namespace ferrolune::backup::chunker
