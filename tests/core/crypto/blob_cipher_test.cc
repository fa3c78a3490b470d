#include "core/crypto/blob_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "base/random.h"
#include "tests/core/crypto/gcm_reference.h"
#include "tests/support/corrupt.h"
#include "tests/support/test_keys.h"

namespace ferrolune::keys {
namespace {

using testing::kDecryption;

Key random_key() {
  Key k;
  random::fill(k);
  return k;
}

using testing::reference_seal;

TEST(BlobCipher, NonceIsFourZerosAndTheCounterLittleEndian) {
  Key key = random_key();
  BlobCipher cipher(key);
  const Bytes plain(100, 0x42);
  const ByteView aad = as_bytes("pack id");
  struct Case {
    uint64_t counter;
    std::array<uint8_t, 12> nonce;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {0x0102030405060708, {0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {std::numeric_limits<uint64_t>::max(),
       {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    // Laid out at its final size: growing a 4-byte vector trips GCC 12's
    // array-bounds warning at -O2, a false positive.
    Bytes buf(4 + plain.size());
    std::copy_n("head", 4, buf.begin());
    std::copy(plain.begin(), plain.end(), buf.begin() + 4);
    cipher.seal_at(c.counter, aad, buf, 4);
    ASSERT_EQ(buf.size(), 4 + plain.size() + 16);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), 4), "head");
    EXPECT_EQ(Bytes(buf.begin() + 4, buf.end()), reference_seal(key, c.nonce, aad, plain))
        << c.counter;
  }
}

TEST(BlobCipher, OpenAtRefusesAnyMismatchAndWipes) {
  BlobCipher cipher(random_key());
  const Bytes plain(64, 0x33);
  Bytes sealed = plain;
  cipher.seal_at(7, as_bytes("aad"), sealed);

  Bytes good = sealed;
  ASSERT_TRUE(cipher.open_at(7, as_bytes("aad"), good));
  EXPECT_EQ(good, plain);

  struct Case {
    const char* name;
    uint64_t counter;
    std::string_view aad;
    std::optional<size_t> flip;
    std::optional<size_t> keep;  // cut the buffer to this many bytes
  };
  const Case cases[] = {
      {"other counter", 8, "aad", std::nullopt, std::nullopt},
      {"other associated data", 7, "aae", std::nullopt, std::nullopt},
      {"flipped ciphertext", 7, "aad", 10, std::nullopt},
      {"flipped tag", 7, "aad", 70, std::nullopt},
      {"tag cut off", 7, "aad", std::nullopt, 64},
      {"shorter than a tag", 7, "aad", std::nullopt, 15},
      {"empty", 7, "aad", std::nullopt, 0},
  };
  BlobCipher other(random_key());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buf = sealed;
    if (c.flip) testing::flip(buf, *c.flip);
    if (c.keep) buf.resize(*c.keep);
    auto r = cipher.open_at(c.counter, as_bytes(c.aad), buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), kDecryption);
    if (buf.size() > 16) {
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end() - 16, [](uint8_t b) { return b == 0; }));
    }
  }
  Bytes buf = sealed;
  EXPECT_FALSE(other.open_at(7, as_bytes("aad"), buf));
}

// With room for the tag reserved, sealing and opening never move the data.
TEST(BlobCipher, WorksInPlace) {
  BlobCipher cipher(random_key());
  Bytes buf(1 << 20, 0x5a);
  buf.reserve(buf.size() + 16);
  const uint8_t* data = buf.data();
  cipher.seal_at(0, {}, buf);
  EXPECT_EQ(buf.data(), data);
  ASSERT_TRUE(cipher.open_at(0, {}, buf));
  EXPECT_EQ(buf.data(), data);
  EXPECT_EQ(buf, Bytes(1 << 20, 0x5a));
}

// A stream written into a buffer that already holds bytes: whatever it held
// from `at` on is replaced, whether the message ends inside it, across its
// end or starts at its end, and what lies before `at` stays.
TEST(BlobCipher, WriteAtReplacesStaleBytes) {
  Key key = random_key();
  BlobCipher cipher(key);
  Bytes message(200'000);
  random::fill(message);
  const std::array<uint8_t, 12> nonce{0, 0, 0, 0, 7};
  const Bytes sealed = reference_seal(key, nonce, {}, message);
  const ByteView expected = ByteView(sealed).first(message.size());
  struct Case {
    const char* name;
    size_t held;  // stale bytes in the buffer
    size_t at;
  };
  const Case cases[] = {
      {"ends inside", 300'000, 10}, {"crosses the end", 70'000, 10}, {"starts at the end", 10, 10},
      {"empty buffer", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.held, 0xEE);
    auto stream = cipher.begin_seal(7, {});
    stream.write_at(out, c.at, message);
    auto tag = stream.finish_seal();
    ASSERT_EQ(out.size(), std::max(c.held, c.at + message.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.at), Bytes(c.at, 0xEE));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + c.at));
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), sealed.end() - 16));
  }
}

}  // namespace
}  // namespace ferrolune::keys
