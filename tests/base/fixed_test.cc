#include "base/fixed.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/hex.h"

namespace ferrolune {
namespace {

// Stored formats depend on these exact bytes on every machine.
TEST(Fixed, StoresAndLoadsInTheNamedByteOrder) {
  uint8_t b[8] = {};
  store_le16(b, 0x0102);
  EXPECT_EQ(hex::encode(ByteView(b, 2)), "0201");
  EXPECT_EQ(load_le16(b), 0x0102);
  store_le32(b, 0x01020304);
  EXPECT_EQ(hex::encode(ByteView(b, 4)), "04030201");
  EXPECT_EQ(load_le32(b), 0x01020304u);
  store_le64(b, 0x0102030405060708);
  EXPECT_EQ(hex::encode(ByteView(b, 8)), "0807060504030201");
  EXPECT_EQ(load_le64(b), 0x0102030405060708u);
  store_be64(b, 0x0102030405060708);
  EXPECT_EQ(hex::encode(ByteView(b, 8)), "0102030405060708");
  EXPECT_EQ(load_be64(b), 0x0102030405060708u);
  EXPECT_EQ(load_be32(b), 0x01020304u);
  EXPECT_EQ(load_be16(b), 0x0102u);

  Bytes out = {0xaa};
  append_le32(out, 0xfffffffe);
  EXPECT_EQ(hex::encode(out), "aafeffffff");
}

// compare_ids orders like memcmp over the 16 bytes, wherever the first
// difference lies and whatever its bytes' top bits.
TEST(Fixed, CompareIdsIsUnsignedByteOrder) {
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (size_t at : {0, 1, 7, 8, 9, 15}) {
    for (auto [x, y] : {std::pair<uint8_t, uint8_t>{0x00, 0xff}, {0x7f, 0x80}, {0x80, 0x81}, {5, 5}}) {
      Id16 a, b;
      a.fill(0x42);
      b.fill(0x42);
      a[at] = x;
      b[at] = y;
      if (at < 15) b[15] = 0x00;  // a later difference in the other direction
      SCOPED_TRACE(testing::Message() << "byte " << at << ": " << int{x} << " vs " << int{y});
      EXPECT_EQ(sign(compare_ids(a.data(), b.data())), sign(std::memcmp(a.data(), b.data(), 16)));
      EXPECT_EQ(sign(compare_ids(b.data(), a.data())), sign(std::memcmp(b.data(), a.data(), 16)));
    }
  }
  Id16 same = {1, 2, 3};
  EXPECT_EQ(compare_ids(same.data(), same.data()), 0);
}

}  // namespace
}  // namespace ferrolune
