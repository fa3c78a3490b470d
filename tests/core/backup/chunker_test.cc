// Cut points of the content-defined chunker: sizes at the edges, the
// maximum, stability after an insertion, and agreement with a plain
// reference written straight from the rule.
#include "core/backup/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace ferrolune::backup::chunker {
namespace {

keys::GearTable seeded_gear(uint32_t seed) {
  std::mt19937_64 rng(seed);
  keys::GearTable gear;
  for (uint64_t& g : gear) g = rng();
  return gear;
}

Bytes seeded_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return out;
}

// Chunk lengths of `data` read `step` bytes at a time.
std::vector<size_t> lengths(ByteView data, const keys::GearTable& gear, size_t step = kBuffer) {
  auto buffer = std::make_unique<uint8_t[]>(kBuffer);
  size_t at = 0;
  std::vector<size_t> out;
  auto read = [&](uint8_t* into, size_t max) -> Result<size_t> {
    size_t n = std::min({max, step, data.size() - at});
    if (n > 0) std::memcpy(into, data.data() + at, n);
    at += n;
    return n;
  };
  auto chunk = [&](ByteView c) -> Result<void> {
    out.push_back(c.size());
    return {};
  };
  EXPECT_TRUE(split({buffer.get(), kBuffer}, gear, read, chunk));
  return out;
}

// A table under which only the byte 0xFF zeroes the hash: a cut falls right
// after each 0xFF that is hashed, so a test puts cut points where it wants.
keys::GearTable marks_table() {
  keys::GearTable marks;
  marks.fill(uint64_t{1} << 63);
  marks[0xFF] = 0;
  return marks;
}

// `n` random bytes with no 0xFF among them but at `at`.
Bytes marked(size_t n, const std::vector<size_t>& at, uint32_t seed = 31) {
  Bytes data = seeded_bytes(n, seed);
  for (uint8_t& b : data) b = b == 0xFF ? 0 : b;
  for (size_t i : at) data[i] = 0xFF;
  return data;
}

// The rule as written, over the whole file in memory: hash from the minimum
// on, the strict mask up to the normal size, the loose one up to the maximum.
std::vector<size_t> reference(ByteView data, const keys::GearTable& gear) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t n = data.size() - pos, len = 0;
    if (n <= kMin) {
      len = n;
    } else {
      uint64_t h = 0;
      for (size_t i = kMin; i < std::min(n, kMax) && len == 0; ++i) {
        h = (h << 1) + gear[data[pos + i]];
        uint64_t mask = i < kNormal ? kMaskBefore : kMaskAfter;
        if ((h & mask) == 0) len = i + 1;
        if (i + 1 == kNormal && len == 0 && n <= kNormal) len = n;
      }
      if (len == 0) len = std::min(n, kMax);
    }
    out.push_back(len);
    pos += len;
  }
  return out;
}

TEST(Chunker, SizesAtTheEdges) {
  const keys::GearTable gear = seeded_gear(1);
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {kMin, {kMin}},
      {kMin + 1, {kMin + 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lengths(seeded_bytes(c.size, 2), gear), c.chunks) << c.size;
  }
}

// A table that keeps bit 63 set in every hash never finds a cut.
TEST(Chunker, WithoutCutPointsChunksAreTheMaximumAndTheRest) {
  keys::GearTable never;
  never.fill(uint64_t{1} << 63);
  const size_t mib = 1'048'576;
  EXPECT_EQ(lengths(seeded_bytes(3 * mib, 3), never), (std::vector<size_t>{3 * mib}));
  EXPECT_EQ(lengths(seeded_bytes(10 * mib, 3), never),
            (std::vector<size_t>{4 * mib, 4 * mib, 2 * mib}));
}

// A cut falls right after the first mark that is hashed, wherever it lies,
// so stretches scanned apart must still give the first cut of the whole.
TEST(Chunker, TheFirstCutWinsWhereverItLies) {
  const keys::GearTable marks = marks_table();
  const size_t block = 8192;
  struct Case {
    std::vector<size_t> at;  // where the marks are
    size_t n;
    size_t len;
  } cases[] = {
      {{kMin - 1}, kMax, kMax},  // not hashed
      {{kMin}, kMax, kMin + 1},
      {{kMin + 63, kMin + 64}, kMax, kMin + 64},
      {{kNormal - 1}, kMax, kNormal},
      {{kNormal}, kMax, kNormal + 1},
      {{kNormal + 1}, kNormal, kNormal},  // past the end
      {{kMax - 1}, kMax + 10, kMax},
      {{kMax}, kMax + 10, kMax},
      // A cut late in one stretch beats one early in the next, and the other
      // way round.
      {{kMin + 3 * block + 5, kMin + 2 * block + 8000}, kMax, kMin + 2 * block + 8001},
      {{kMin + 3 * block + 5, kMin + 4 * block - 1}, kMax, kMin + 3 * block + 6},
      {{kNormal + 7 * block + 1, kNormal + 5 * block + block - 1}, kMax, kNormal + 6 * block},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Next to where stretches of any power-of-two length from 4 KiB up begin.
  for (size_t at = kMin + 4096; at < kNormal + 16 * block; at += 4096 * 7) {
    for (size_t d : {at - 1, at, at + 1}) all.push_back({{d}, kMax, d + 1});
  }
  const Bytes data = marked(kMax + 16, {});
  for (const Case& c : all) {
    Bytes bytes = data;
    for (size_t at : c.at) bytes[at] = 0xFF;
    EXPECT_EQ(cut(bytes.data(), c.n, marks), c.len) << c.at[0] << " of " << c.n;
  }
}

// Only a cut point among the bytes given counts: the last of them may be
// one, the one after them is not, and positions before `from` are skipped.
TEST(Chunker, TheFirstCutSeesOnlyTheBytesGiven) {
  const keys::GearTable marks = marks_table();
  struct Case {
    size_t mark, n, from, len;
  } cases[] = {
      {kMin, kMin, 0, 0},
      {kMin, kMin + 1, 0, kMin + 1},
      {kMin + 5000, kMin + 5000, 0, 0},
      {kMin + 5000, kMin + 5001, 0, kMin + 5001},
      {kNormal, kNormal, 0, 0},
      {kNormal, kNormal + 1, 0, kNormal + 1},
      {kMax - 1, kMax, 0, kMax},
      {kMax, kMax + 1, 0, 0},
      {kMin + 40'000, kMax, kMin + 40'000, kMin + 40'001},
      {kMin + 40'000, kMax, kMin + 40'001, 0},
      {kNormal + 3, kMax, kNormal - 7, kNormal + 4},
  };
  for (const Case& c : cases) {
    const Bytes bytes = marked(kMax + 16, {c.mark});
    EXPECT_EQ(first_cut(bytes.data(), c.n, marks, c.from), c.len)
        << c.mark << " of " << c.n << " from " << c.from;
  }
}

// The stream hands out a cut that lies in a full buffer as it is, and moves
// the rest to the front only when there is none: cuts at and just past the
// buffer's last byte, at the first hashed byte of what is left, at the edge
// of the normal size, at the maximum and beyond it, each followed by another
// chunk, must come out as the rule gives them however the file is read.
TEST(Chunker, TheStreamCutsAtItsBuffersEdgeAsTheRuleDoes) {
  const keys::GearTable marks = marks_table();
  // No marks up to kMax, so the first chunk is kMax long; a mark then ends
  // the second chunk `left` bytes before the end of the first buffer full,
  // and the cases put the next one `d` bytes after that, one more after it.
  struct Case {
    size_t left, d;
  } cases[] = {
      {kMin + 1, kMin},      // the buffer's last byte
      {kMin + 1, kMin + 1},  // the first byte past it
      {kMin, kMin},          // nothing left to hash
      {kMin + 7, kMin + 3},
      {3 * kNormal, kNormal - 1},
      {3 * kNormal, kNormal},
      {3 * kNormal, 3 * kNormal - 1},
      {3 * kNormal, 3 * kNormal},
      {3 * kNormal, kMax - 1},
      {3 * kNormal, kMax},  // not hashed: the chunk is kMax long
      {kMax - kMin - 1, kMax - kMin - 1},
  };
  for (const Case& c : cases) {
    const size_t end = kBuffer - c.left;
    const size_t next = end + c.d + 1;
    const Bytes data =
        marked(next + 2 * kMin + 5003, {end - 1, end + c.d, next + kMin + 5000});
    const std::vector<size_t> want = reference(data, marks);
    for (size_t step : {kBuffer, size_t{1'000'003}, size_t{65'536}}) {
      EXPECT_EQ(lengths(data, marks, step), want) << c.left << " " << c.d << " by " << step;
    }
  }
}

// Many cut points at random places, in every run and next to every kind of
// edge by chance, through the stream read in several ways.
TEST(Chunker, RandomCutPointsComeOutAsTheRuleGivesThem) {
  const keys::GearTable marks = marks_table();
  std::mt19937_64 rng(41);
  std::vector<size_t> at;
  const size_t n = 40 * 1'048'576 + 12'345;
  for (size_t i = 0; i < n; i += rng() % 600'000) at.push_back(i);
  const Bytes data = marked(n, at);
  const std::vector<size_t> want = reference(data, marks);
  ASSERT_GE(want.size(), 60u);
  for (size_t step : {kBuffer, size_t{1'000'003}, size_t{4'194'305}}) {
    EXPECT_EQ(lengths(data, marks, step), want) << step;
  }
}

TEST(Chunker, CutsEqualTheReferenceHoweverTheFileIsRead) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    const keys::GearTable gear = seeded_gear(seed);
    const Bytes data = seeded_bytes(24 * 1'048'576 + seed * 4'099, seed);
    const std::vector<size_t> want = reference(data, gear);
    EXPECT_EQ(lengths(data, gear), want) << seed;
    // Short reads of an odd size change nothing.
    EXPECT_EQ(lengths(data, gear, 1'000'003), want) << seed;
    for (size_t i = 0; i + 1 < want.size(); ++i) {
      EXPECT_GT(want[i], kMin);
      EXPECT_LE(want[i], kMax);
    }
  }
}

TEST(Chunker, BoundariesSurviveAnInsertionAtTheFront) {
  const keys::GearTable gear = seeded_gear(21);
  const Bytes data = seeded_bytes(48 * 1'048'576, 22);
  Bytes shifted = seeded_bytes(5'000, 23);
  shifted.insert(shifted.end(), data.begin(), data.end());

  auto chunks = [&](const Bytes& bytes) {
    std::multiset<std::vector<uint8_t>> out;
    size_t at = 0;
    for (size_t len : lengths(bytes, gear)) {
      out.emplace(bytes.begin() + at, bytes.begin() + at + len);
      at += len;
    }
    return out;
  };
  const auto before = chunks(data), after = chunks(shifted);
  size_t reused = 0;
  for (const auto& c : after) reused += before.count(c) > 0;
  EXPECT_GE(reused + 2, after.size());
  EXPECT_GE(after.size(), 10u);
}

TEST(Chunker, AReadFailureEndsTheLoop) {
  auto buffer = std::make_unique<uint8_t[]>(kBuffer);
  const keys::GearTable gear = seeded_gear(1);
  auto read = [](uint8_t*, size_t) -> Result<size_t> { return fail("disk gone"); };
  auto chunk = [](ByteView) -> Result<void> { return {}; };
  Result<void> r = split({buffer.get(), kBuffer}, gear, read, chunk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk gone");
}

}  // namespace
}  // namespace ferrolune::backup::chunker
