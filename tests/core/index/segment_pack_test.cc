/*
 * Pins the byte layout of a segment's pack list with a worked example, round trips at the extremes
 * of its fields, and damaged or shortened input. The helpers call the codec as its users do: the
 * pack count is read first and handed to decode_segment(). Damage must come back as an error with
 * a fixed message.
 */
#include "core/index/segment_pack.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "core/pack/pack_entry_codec.h"

namespace ferrolune::index {
namespace {

using pack::BlobKind;
using pack::PackEntry;
using pack::Tier;

// Counts up from the given byte, so id_of(0xa0) is a0, a1 and so on to af, which is easy to find
// in the hex texts below.
Id16 id_of(uint8_t first) {
  Id16 id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

Bytes encode(const std::vector<SegmentPack>& packs) {
  Bytes out;
  encode_segment(packs, out);
  return out;
}

// A segment's content read the way its users read it: count, then packs.
Result<std::vector<SegmentPack>> decode(ByteView in) {
  compact::Reader r(in);
  uint64_t n = FL_TRY(r.count());
  return decode_segment(r, n);
}

const std::string kPackId = "000102030405060708090a0b0c0d0e0f";
const std::string kBlobId = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

// One hot pack of 300 bytes holding one data chunk at offset 21, record
// length 128.
const std::vector<SegmentPack> kExample = {
    {id_of(0x00), Tier::Hot, 300, {{id_of(0xa0), BlobKind::Data, 21, 128}}}};
// In order: one pack, its id, tier 1, size, one entry, the blob id, kind 0, offset 0x15 = 21,
// length. Numbers hold seven bits a byte, lowest first, with the high bit set on each byte but the
// last: ac 02 is 44 + 2 * 128 = 300.
const std::string kExampleHex = "01" + kPackId + "01" + "ac02" + "01" + kBlobId + "00" + "15" + "8001";

TEST(SegmentPack, WorkedExampleByteForByte) {
  EXPECT_EQ(hex::encode(encode(kExample)), kExampleHex);
  EXPECT_EQ(decode(hex::decode(kExampleHex).value()).value(), kExample);
}

TEST(SegmentPack, RoundTripsEveryTierKindAndExtreme) {
  const std::vector<SegmentPack> packs = {
      {id_of(0x10), Tier::Meta, 65536, {{id_of(1), BlobKind::Tree, 21, 17},
                                        {id_of(2), BlobKind::Tree, 38, 1000}}},
      {id_of(0x20), Tier::Cold, UINT64_MAX, {{id_of(3), BlobKind::Data, UINT32_MAX, UINT32_MAX}}},
      {id_of(0x30), Tier::Hot, 0, {}},
  };
  Bytes bytes = encode(packs);
  EXPECT_EQ(decode(bytes).value(), packs);
}

TEST(SegmentPack, EmptyAndTrailingBytes) {
  EXPECT_EQ(hex::encode(encode({})), "00");
  EXPECT_TRUE(decode(Bytes{0x00}).value().empty());
  // Decoding stops after the counted packs, so bytes behind them are no error.
  EXPECT_EQ(decode(hex::decode(kExampleHex + "ffff00").value()).value(), kExample);

  Bytes table;
  pack::encode_entries({}, table);
  EXPECT_EQ(table, Bytes{0x00});
}

// Damaged segments: each replaces one field of the worked example.
TEST(SegmentPack, Refusals) {
  const std::string entry_tail = kBlobId + "00" + "15" + "8001";
  struct Case {
    const char* what;
    std::string hex;
    std::string_view message;
  };
  // In the tier row the fifth byte, 10, stands for 16 * 2^28 = 2^32, one past the range. The
  // six-byte length has the value 0 and is refused for its form. c0843d is 64 + 4 * 128 + 61 *
  // 16384 = 1000000: a well-formed count, so the error comes from running out of bytes.
  const Case cases[] = {
      {"tier 3", "01" + kPackId + "03" + "ac02" + "01" + entry_tail, compact::kBadValue},
      {"tier index past 32 bits", "01" + kPackId + "8080808010" + "ac02" + "01" + entry_tail,
       compact::kBadVarint},
      {"kind 2", "01" + kPackId + "01" + "ac02" + "01" + kBlobId + "02158001",
       compact::kBadValue},
      {"offset past 32 bits", "01" + kPackId + "01" + "ac02" + "01" + kBlobId + "00ffffffff10" + "8001",
       compact::kBadVarint},
      {"len in six bytes", "01" + kPackId + "01" + "ac02" + "01" + kBlobId + "0015" + "808080808000",
       compact::kBadVarint},
      {"size past 64 bits", "01" + kPackId + "01" + "ffffffffffffffffff02" + "01" + entry_tail,
       compact::kBadVarint},
      {"a million entries, three bytes", "01" + kPackId + "01" + "ac02" + "c0843d" + "010203",
       compact::kEndOfBuffer},
      {"more packs than given", "02" + kExampleHex.substr(2), compact::kEndOfBuffer},
      {"largest count", "ffffffffffffffff7f", compact::kEndOfBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode(hex::decode(c.hex).value());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<compact::DecodeError>());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(SegmentPack, TruncatedAtEveryPosition) {
  const std::vector<SegmentPack> packs = {
      {id_of(0x10), Tier::Meta, 300, {{id_of(1), BlobKind::Tree, 21, 200}}},
      {id_of(0x20), Tier::Cold, 1 << 20, {{id_of(2), BlobKind::Data, 70000, 5}}},
  };
  Bytes full = encode(packs);
  // Numbers such as 300 and 70000 take several bytes, so some cuts fall inside a number. Those
  // must also read as the end of the buffer, not as a bad number.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto r = decode(ByteView(full).first(cut));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), compact::kEndOfBuffer);
  }
}

}  // namespace
}  // namespace ferrolune::index
