/*
 * Checks hashing against fixed digests of empty input in the plain, keyed and key-derivation
 * modes, then checks the hasher against itself: pieces against one call, reset against a new
 * start, long output against the digest. Only the fixed digests would show an error common to both
 * sides of those comparisons.
 */
#include "core/crypto/blake3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolune::blake3 {
namespace {

std::string hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The period 251 shares no factor with 64 or 1024, so neighbouring blocks and chunks differ: byte
// 1024 is 20, not 0 again. Blocks taken in the wrong order would therefore change the digest.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

TEST(Blake3, KnownDigestsOfEmptyInput) {
  EXPECT_EQ(hex(hash({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  Key key;
  std::string k = "whats the Elvish word for friend";
  // The text is exactly 32 bytes long, so the copy fills the whole key and stops at its end.
  std::copy(k.begin(), k.end(), key.begin());
  EXPECT_EQ(hex(keyed_hash(key, {})),
            "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26");
  EXPECT_EQ(hex(derive_key("BLAKE3 2019-12-27 16:29:52 test vectors context", {})),
            "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d");
}

// Pieces that straddle the 64-byte block and 1024-byte chunk boundaries,
// where the SIMD kernels and the incremental code take different paths.
TEST(Blake3, IncrementalMatchesOneShot) {
  auto data = pattern(70'000);
  Digest whole = hash(data);
  for (size_t piece : {1u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 8192u, 65536u}) {
    Hasher h;
    for (size_t off = 0; off < data.size(); off += piece) {
      size_t n = std::min(piece, data.size() - off);
      h.update(std::span<const uint8_t>(data.data() + off, n));
    }
    EXPECT_EQ(h.finalize(), whole) << piece;
  }
}

TEST(Blake3, ModesDifferAndResetStartsOver) {
  auto data = pattern(100);
  Key key{};
  key[0] = 1;
  EXPECT_NE(hash(data), keyed_hash(key, data));
  EXPECT_NE(hash(data), derive_key("ctx", data));
  EXPECT_NE(derive_key("ctx a", data), derive_key("ctx b", data));
  Hasher h;
  h.update(std::string_view("junk"));
  h.reset();
  EXPECT_EQ(h.update(data).finalize(), hash(data));
}

TEST(Blake3, ExtendableOutputExtendsTheDigest) {
  auto data = pattern(5000);
  Hasher h;
  h.update(data);
  std::vector<uint8_t> out(200);
  h.finalize_xof(out);
  Digest d = h.finalize();
  EXPECT_TRUE(std::equal(d.begin(), d.end(), out.begin()));
  std::vector<uint8_t> tail(100);
  // The second argument is an offset into the output, so this must give bytes 100 to 199 of `out`,
  // even after two earlier finalizing calls.
  h.finalize_xof(tail, 100);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.begin() + 100));
}

}  // namespace
}  // namespace ferrolune::blake3
