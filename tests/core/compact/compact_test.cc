/*
 * Pins down a compact binary format: values go through a Writer into a byte buffer, the buffer is
 * compared in hex with worked examples, and a Reader takes the values back. Malformed and
 * truncated input goes to the Reader directly, and error_of turns the refusal into its message for
 * comparison. A Reader moves forward as it reads, so reads must follow the order of the writes,
 * and a test that wants the same bytes twice starts a new Reader.
 */
#include "core/compact/compact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "base/hex.h"

namespace ferrolune::compact {
namespace {

Bytes from_hex(std::string_view text) { return hex::decode(text).value(); }

// Gives a failed result's message, checking on the way that the error is a DecodeError and counts
// as internal. A success gives "no error", so input wrongly accepted shows up as a text mismatch
// at the caller.
template <class T>
std::string error_of(const Result<T>& r) {
  if (r) return "no error";
  EXPECT_TRUE(r.error().template is<DecodeError>()) << r.error().debug();
  EXPECT_TRUE(store::is_internal(r.error()));
  return r.error().message();
}

// Held as uint64_t so that it compares with 64-bit values and fits the variant in
// VarintReadingEdges without a cast.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Seven bits go into a byte, lowest first, and the top bit says that more follow. 300 is 2 * 128 +
// 44: 44 is 0x2c, which with the top bit set is ac, and the 2 follows as 02.
TEST(Compact, UnsignedWorkedValues) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  for (const Case& c : {Case{0, "00"}, Case{127, "7f"}, Case{128, "8001"}, Case{300, "ac02"},
                        Case{65536, "808004"}, Case{kU32Max, "ffffffff0f"},
                        Case{kU64Max, "ffffffffffffffffff01"}}) {
    SCOPED_TRACE(c.hex);
    Bytes out;
    Writer(out).u64(c.value);
    EXPECT_EQ(hex::encode(out), c.hex);
    Reader r(out);
    EXPECT_EQ(r.u64().value(), c.value);
    EXPECT_EQ(r.remaining(), 0u);
    // Within 32 bits both widths must agree on the bytes, so a value written as one can be read as
    // the other.
    if (c.value <= kU32Max) {
      Bytes out32;
      Writer(out32).u32(static_cast<uint32_t>(c.value));
      EXPECT_EQ(out32, out);
      EXPECT_EQ(Reader(out).u32().value(), c.value);
    }
  }
}

// The sign is folded into the lowest bit before the varint is written: n becomes 2n, and a
// negative n becomes -2n - 1. So -2 becomes 3, and small numbers of either sign stay short. The
// smallest int64 maps to 2^64 - 1 and the largest to 2^64 - 2, which is why both take ten bytes.
TEST(Compact, SignedWorkedValues) {
  struct Case {
    int64_t value;
    const char* hex;
  };
  for (const Case& c : {Case{0, "00"}, Case{-1, "01"}, Case{1, "02"}, Case{-2, "03"},
                        Case{kI64Min, "ffffffffffffffffff01"},
                        Case{kI64Max, "feffffffffffffffff01"}}) {
    SCOPED_TRACE(c.hex);
    Bytes out;
    Writer(out).i64(c.value);
    EXPECT_EQ(hex::encode(out), c.hex);
    EXPECT_EQ(Reader(out).i64().value(), c.value);
  }
}

// What a reader of each width makes of bytes the writer would not produce:
// longer forms are taken, a last byte beyond the width is refused.
TEST(Compact, VarintReadingEdges) {
  struct Case {
    const char* hex;
    bool wide;  // 64-bit reader, else 32-bit
    std::variant<uint64_t, std::string_view> want;
  };
  // A fifth byte starts at bit 28, so a 32-bit reader has room for its low four bits only: 0f
  // fits, while 10 would set bit 32. The 64-bit reader takes those same bytes as 2^32 +
  // 0x0fffffff. Its tenth byte starts at bit 63, so 01 is the highest it may hold. A last allowed
  // byte that announces another is a bad varint whether or not more input follows, whereas running
  // out sooner is the end of the buffer.
  const Case cases[] = {
      {"8000", false, uint64_t{0}},
      {"8000", true, uint64_t{0}},
      {"8080808000", false, uint64_t{0}},
      {"80808080808080808000", true, uint64_t{0}},
      {"ffffffff0f", false, kU32Max},
      {"ffffffff10", false, kBadVarint},
      {"ffffffff8f", false, kBadVarint},  // no sixth byte allowed
      {"ffffffff8f01", false, kBadVarint},
      {"ffffffff10", true, uint64_t{0x10fffffff}},
      {"ffffffffffffffffff01", true, kU64Max},
      {"ffffffffffffffffff02", true, kBadVarint},
      {"ffffffffffffffffff81", true, kBadVarint},
      {"ffffffffffffffffff8101", true, kBadVarint},
      {"", false, kEndOfBuffer},
      {"", true, kEndOfBuffer},
      {"80", false, kEndOfBuffer},
      {"ffffffff", false, kEndOfBuffer},
      {"ffffffffffffffffff", true, kEndOfBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + (c.wide ? " u64" : " u32"));
    Bytes in = from_hex(c.hex);
    Reader r(in);
    // Widening the 32-bit result lets one set of checks serve both readers.
    Result<uint64_t> got = c.wide ? r.u64() : Result<uint64_t>(r.u32());
    if (auto* v = std::get_if<uint64_t>(&c.want)) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *v);
    } else {
      EXPECT_EQ(error_of(got), std::get<std::string_view>(c.want));
    }
  }
}

TEST(Compact, StringsAndIds) {
  Id16 id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xf0 + i);
  Bytes name = {'a', 0xff, 'b'};
  Bytes out;
  Writer w(out);
  w.id(id);
  w.bytes(name);
  w.text("héllo");
  w.bytes({});
  w.u8(0xff);
  // The id is sixteen bare bytes with no length. Strings carry their length in bytes, so héllo
  // counts 6, as é takes two. A u8 is a raw byte: 0xff stays ff, where a varint would be ff01.
  EXPECT_EQ(hex::encode(out),
            "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
            "0361ff62"
            "0668c3a96c6c6f"
            "00"
            "ff");
  Reader r(out);
  EXPECT_EQ(r.id().value(), id);
  ByteView b = r.bytes().value();
  EXPECT_EQ(Bytes(b.begin(), b.end()), name);
  EXPECT_EQ(r.text().value(), "héllo");
  EXPECT_TRUE(r.bytes().value().empty());
  EXPECT_EQ(r.u8().value(), 0xff);
  EXPECT_EQ(r.remaining(), 0u);
}

// Text strings must be strict UTF-8; byte strings take anything.
TEST(Compact, TextRefusesInvalidUtf8) {
  struct Case {
    const char* hex;  // the string's bytes, without the length
    bool valid;
  };
  for (const Case& c : {Case{"", true}, Case{"e282ac", true}, Case{"f09f9880", true},
                        Case{"efbfbf", true},           // a noncharacter is still UTF-8
                        Case{"ff", false}, Case{"c0af", false},  // overlong '/'
                        Case{"eda080", false},                   // a surrogate
                        Case{"f4908080", false},                 // above U+10FFFF
                        Case{"e282", false},                     // cut short
                        Case{"61800062", false}}) {              // stray continuation
    SCOPED_TRACE(c.hex);
    Bytes s = from_hex(c.hex);
    Bytes in;
    Writer(in).bytes(s);
    // The same bytes must pass as a byte string first, so a refusal below comes from the UTF-8
    // check and not from the length.
    EXPECT_TRUE(Reader(in).bytes());
    auto t = Reader(in).text();
    if (c.valid) {
      EXPECT_EQ(t.value(), as_text(s));
    } else {
      EXPECT_EQ(error_of(t), kBadUtf8);
    }
  }
}

TEST(Compact, Variants) {
  // The limit is exclusive: variant(3) takes 0 to 2 and refuses 3. A refused number is still
  // consumed whole, so the next read starts in the right place: after 03 and the five bytes
  // ffffffff0f, the last read finds 8000, a longer form of 0.
  Bytes in = from_hex("000203ffffffff0f8000");
  Reader r(in);
  EXPECT_EQ(r.variant(3).value(), 0u);
  EXPECT_EQ(r.variant(3).value(), 2u);
  EXPECT_EQ(error_of(r.variant(3)), kBadValue);
  EXPECT_EQ(error_of(r.variant(3)), kBadValue);
  EXPECT_EQ(r.variant(1).value(), 0u);
}

// Every value cut short anywhere fails with the end-of-buffer text.
TEST(Compact, TruncatedAtEveryPosition) {
  Id16 id{};
  id[0] = 7;
  Bytes full;
  Writer w(full);
  // Some values take several bytes (70000 takes three, 200 two), so cuts fall inside values as
  // well as between them.
  w.u32(70000);
  w.u64(kU64Max);
  w.i64(kI64Min);
  w.id(id);
  w.bytes(from_hex("0102030405"));
  w.text("abc");
  w.variant(200);
  w.u8(9);
  // Reads in the order of the writes. 201 is the smallest limit that admits the 200 written above.
  auto read_all = [](Reader& r) -> Result<uint8_t> {
    FL_CHECK(r.u32());
    FL_CHECK(r.u64());
    FL_CHECK(r.i64());
    FL_CHECK(r.id());
    FL_CHECK(r.bytes());
    FL_CHECK(r.text());
    FL_CHECK(r.variant(201));
    return r.u8();
  };
  // The uncut buffer has to read through first, or the failures below could have another cause
  // than the cut.
  Reader whole(full);
  ASSERT_EQ(read_all(whole).value(), 9);
  // Runs from empty input to one byte short, where just the final u8 is missing.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    Reader r(ByteView(full).first(cut));
    EXPECT_EQ(error_of(read_all(r)), kEndOfBuffer);
  }
}

TEST(Compact, Lists) {
  Bytes out;
  Writer w(out);
  write_list(w, std::span<const int64_t>(), [](Writer& w, int64_t v) { w.i64(v); });
  const int64_t values[] = {5, -5, kI64Max};
  write_list(w, std::span<const int64_t>(values), [](Writer& w, int64_t v) { w.i64(v); });
  // An empty list is its count alone, 00. The second is 03, then 5 as 0a, -5 as 09 and the largest
  // int64 in ten bytes, with nothing between the items.
  EXPECT_EQ(hex::encode(out), "00030a09feffffffffffffffff01");

  auto read_i64 = [](Reader& r) { return r.i64(); };
  Reader r(out);
  uint64_t n = r.count().value();
  EXPECT_TRUE(read_items<int64_t>(r, n, read_i64).value().empty());
  n = r.count().value();
  EXPECT_EQ(read_items<int64_t>(r, n, read_i64).value(), std::vector<int64_t>(values, values + 3));
}

// A declared count is only believed as far as the input can back it.
TEST(Compact, HugeCountsFailFastWithoutReserving) {
  Bytes in;
  Writer(in).count(1'000'000);
  in.insert(in.end(), {1, 2, 3});
  Reader r(in);
  uint64_t n = r.count().value();
  std::vector<int64_t> items;
  // Three bytes of input cannot back a million items, so nothing may be allocated for them.
  r.reserve(items, n);
  EXPECT_EQ(items.capacity(), 0u);
  EXPECT_EQ(error_of(read_items<int64_t>(r, n, [](Reader& r) { return r.i64(); })),
            kEndOfBuffer);

  Bytes big;
  // A count of 2^63 - 1 with no byte behind it has to fail before it turns into memory or a long
  // loop.
  Writer(big).count(kU64Max >> 1);
  Reader huge(big);
  n = huge.count().value();
  EXPECT_EQ(error_of(read_items<uint8_t>(huge, n, [](Reader& r) { return r.u8(); })),
            kEndOfBuffer);

  // Backed by enough bytes, the reservation still stops at the bound.
  Bytes many(4 * kMaxPrealloc, 0);
  Reader backed(many);
  std::vector<uint64_t> wide;
  // Asks for 4 * kMaxPrealloc items of eight bytes, 32 times the bound. The two checks below make
  // the reservation reach the bound without passing it.
  backed.reserve(wide, many.size());
  EXPECT_GE(wide.capacity(), kMaxPrealloc / sizeof(uint64_t));
  EXPECT_LE(wide.capacity() * sizeof(uint64_t), kMaxPrealloc);
  std::vector<uint64_t> few;
  // A small count with enough input behind it is reserved in full.
  backed.reserve(few, 10);
  EXPECT_GE(few.capacity(), 10u);
}

}  // namespace
}  // namespace ferrolune::compact
