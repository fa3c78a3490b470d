// Reading packs: an older-version pack laid out by hand, every corruption
// with its text, flipped bytes, reading from the end alone, and frames
// written by the zstd command.
#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "base/random.h"
#include "core/pack/pack.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/support/corrupt.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::pack {
namespace {

using namespace ferrolune::testing;

// One text covers a wrong key and damaged bytes, because an authenticated cipher cannot tell the
// two apart.
constexpr const char* kDecryption = "decryption failed: wrong key or corrupted data";

// Entry offsets count from the first byte of the pack, header included. The result is a view into
// pack, which must outlive it.
ByteView record_of(const Bytes& pack, const PackEntry& e) {
  return ByteView(pack).subspan(e.offset, e.len);
}

// Every record of a pack read with `read_table` opens to `contents`.
void expect_reads(const keys::Keys& keys, const Bytes& pack, const Id16& id,
                  const std::vector<Bytes>& contents) {
  // Expects the entries in the order the contents were added. A failed ASSERT leaves only this
  // helper, so the calling test carries on after it.
  auto table = read_table(keys, pack);
  ASSERT_TRUE(table) << table.error().full();
  EXPECT_EQ(table->id, id);
  ASSERT_EQ(table->entries.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    const PackEntry& e = table->entries[i];
    auto blob = open_blob(keys, id, e.id, e.offset, record_of(pack, e));
    ASSERT_TRUE(blob) << blob.error().full();
    EXPECT_EQ(*blob, contents[i]);
  }
}

TEST(PackRead, HandBuiltVersionOnePackReads) {
  keys::Keys keys = keys::Keys::generate();
  const Bytes text = compressible(20'000);
  const Bytes noise = random_bytes(777);
  HandPack hand(keys, 1);
  // The frame is the payload behind flag 1, while the record must still open to text.
  // Dereferencing the result relies on text being compressible enough for maybe_compress to return
  // a frame.
  hand.add(text, 1, *maybe_compress(text, true));
  hand.add(noise);
  hand.add({});  // a 17-byte record: flag 0, empty content
  Bytes pack = hand.finish();
  // An empty blob still costs one flag byte and the 16-byte tag of the cipher.
  EXPECT_EQ(hand.entries().back().len, 17u);

  expect_reads(keys, pack, hand.id(), {text, noise, {}});
  EXPECT_EQ(read_table(keys, pack)->entries, hand.entries());
}

TEST(PackRead, TableFromTheEndAlone) {
  // What a ranged read of a pack's last bytes gives a reader that never
  // saw the header: the version is assumed, the pack id comes from its name.
  keys::Keys keys = keys::Keys::generate();
  PackBuilder b(keys, Tier::Cold, 1 << 20);
  for (int i = 0; i < 40; ++i) {
    Bytes data = compressible(3000, i);
    ASSERT_TRUE(b.add_prepared(blob_id_of(keys, data), BlobKind::Data, data, std::nullopt));
  }
  FinishedPack p = std::move(b).finish();
  // The tail must cover the trailer and the whole table. An entry takes 16 bytes of id, one of
  // kind, at most three of offset and two of length here, so 40 entries need at most 880 bytes,
  // and the count, tag and trailer add 37.
  ByteView tail = ByteView(p.bytes).last(4096);

  auto trailer = read_trailer(keys, p.id, 2, tail);
  ASSERT_TRUE(trailer) << trailer.error().full();
  // Four bytes of table length sealed with a 16-byte tag make the 20.
  EXPECT_EQ(trailer->size, 20);
  // Steps back over the trailer, then over the table. table_size counts the sealed bytes, tag
  // included, so the slice can go to open_table as it is.
  ByteView sealed = tail.subspan(tail.size() - 20 - trailer->table_size, trailer->table_size);
  auto entries = open_table(keys, p.id, sealed);
  ASSERT_TRUE(entries) << entries.error().full();
  EXPECT_EQ(*entries, p.entries);
}

// Gives reads with different results one type, so that they fit the same case table. The error is
// passed on with its causes, which the cases check.
template <class T>
Result<void> drop_value(Result<T> r) {
  if (!r) return fail(r.error());
  return {};
}

struct Corruption {
  const char* name;
  // Holds the read back until the loop runs it, so a failure is reported under the name of its
  // case.
  std::function<Result<void>()> read;
  std::string message;
  std::string cause = "";  // the first cause, when there must be one
};

TEST(PackRead, CorruptionsAndTheirTexts) {
  keys::Keys keys = keys::Keys::generate();
  keys::Keys other = keys::Keys::generate();
  const Bytes text = compressible(10'000);
  PackBuilder b(keys, Tier::Hot, 1 << 20);
  ASSERT_TRUE(
      b.add_prepared(blob_id_of(keys, text), BlobKind::Data, text, maybe_compress(text, true)));
  const FinishedPack good = std::move(b).finish();
  const PackEntry entry = good.entries[0];
  const size_t n = good.bytes.size();

  // The pack is moved into the closure because the damaged copies are temporaries, gone before the
  // case runs. The keys are held by reference and must outlive the cases.
  auto table = [&](Bytes pack, const keys::Keys& k) {
    return [pack = std::move(pack), &k] { return drop_value(read_table(k, pack)); };
  };
  // Sets a byte to a chosen value, where flipped only changes bits of it. The version cases need
  // that: byte 4 holds the version, after the four bytes of magic.
  auto changed = [&](size_t at, uint8_t to) {
    Bytes bad = good.bytes;
    bad[at] = to;
    return table(std::move(bad), keys);
  };
  auto flipped = [&](size_t at) { return table(testing::flipped(good.bytes, at), keys); };
  auto prefix = [&](size_t len) {
    return table(Bytes(good.bytes.begin(), good.bytes.begin() + len), keys);
  };

  // Version 1 packs whose plain trailer claims a table length, and ones
  // whose well-sealed tables do not decode.
  HandPack hand(keys, 1);
  // Each case calls finish again on this one hand pack, so the record stays the same and only the
  // table or its claimed length differs.
  hand.add(text);
  const size_t hand_len = hand.finish().size();
  // With a 4-byte plain trailer and a 21-byte header, hand_len - 25 is the longest table that
  // fits. Claiming that much passes the bounds check and fails in the cipher, as the record is
  // taken for table. One byte more reaches into the header and is refused as a corrupt footer.
  auto claiming = [&](size_t table_len) {
    return table(hand.finish({}, static_cast<uint32_t>(table_len)), keys);
  };
  auto with_table = [&](Bytes plain) { return table(hand.finish(plain), keys); };
  // One entry, well formed but for its kind: a count of 1, sixteen id bytes, kind 2, offset 21 and
  // length 30. The resize to 17 covers the count and the id.
  Bytes bad_kind = {1};
  bad_kind.resize(17, 0xab);
  bad_kind.insert(bad_kind.end(), {2, 21, 30});

  // Single records: the good one misread, and ones sealed by hand.
  auto blob = [&](Id16 pack_id, Id16 blob_id, uint32_t offset, ByteView record) {
    // Takes its own copy because record may view a temporary, as it does when sealed passes the
    // result of seal_record straight in.
    Bytes copy(record.begin(), record.end());
    return [=, &keys] { return drop_value(open_blob(keys, pack_id, blob_id, offset, copy)); };
  };
  const ByteView good_record = record_of(good.bytes, entry);
  const Bytes record_flipped =
      testing::flipped(Bytes(good_record.begin(), good_record.end()), 5, 0x20);
  const Id16 id = blob_id_of(keys, text);
  // Seals and opens with the same key, pack id, blob id and offset, so the cipher accepts the
  // record and the failure must come from a later check: the flag, the frame or the content's id.
  // Offset 21 is the first byte after the header.
  auto sealed = [&](std::optional<uint8_t> flag, ByteView payload, Id16 blob_id) {
    return blob(good.id, blob_id, 21, seal_record(keys, good.id, blob_id, 21, flag, payload));
  };
  Bytes frame = *maybe_compress(text, true);
  Bytes cut_frame(frame.begin(), frame.end() - 3);
  // A few kilobytes that would unpack past the largest content there is.
  const Bytes bomb = compress_frame(Bytes(kMaxContent + 1, 0), 1).value();

  // The sizes and positions sit on boundaries. A tail of 3 or 19 bytes is one short of the version
  // 1 or version 2 trailer, a record of 15 bytes is shorter than a tag, and byte n - 21 is the
  // last of the table, just before the trailer. A trailer that fails to open carries the cipher's
  // text as a cause; a table or record that fails gives it as the message.
  const Corruption cases[] = {
      // The whole pack.
      {"24 bytes", prefix(24), "not a ferrolune pack"},
      {"wrong magic", flipped(0), "not a ferrolune pack"},
      {"version 0", changed(4, 0), "not a ferrolune pack"},
      {"version 3", changed(4, 3), "pack version 3 is newer than this app"},
      {"25 bytes", prefix(25), "too short to be a pack"},
      {"trailer flipped", flipped(n - 1), "pack trailer doesn't open", kDecryption},
      {"pack id flipped", flipped(7), "pack trailer doesn't open", kDecryption},
      {"another key set", table(good.bytes, other), "pack trailer doesn't open", kDecryption},
      {"table flipped", flipped(n - 21), kDecryption},
      {"table longer than the pack", claiming(hand_len - 3), "pack footer is corrupt"},
      {"table reaching the header", claiming(hand_len - 4 - 20), "pack footer is corrupt"},
      {"table just after the header", claiming(hand_len - 4 - 21), kDecryption},
      {"table with a kind 2", with_table(bad_kind), "Could not read the value"},
      {"table counting more entries than it holds", with_table({5}),
       "Hit the end of buffer, expected more data"},
      {"table counting 2^40 entries", with_table({0x80, 0x80, 0x80, 0x80, 0x80, 0x20}),
       "Hit the end of buffer, expected more data"},
      {"table with a six-byte offset", with_table([&] {
         // Count, id and kind fill the first 18 bytes. The offset then runs to six bytes, while 32
         // bits at seven a byte need at most five, so the decoder must stop instead of shifting
         // further.
         Bytes t(18, 0);
         t[0] = 1;
         t.insert(t.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 17});
         return t;
       }()),
       "Varint did not end within its longest form"},
      // The trailer and table on their own.
      {"version 1 tail of 3 bytes",
       [&] { return drop_value(read_trailer(keys, good.id, 1, Bytes(3, 0))); },
       "too short to be a pack"},
      {"tail of 19 bytes",
       [&] { return drop_value(read_trailer(keys, good.id, 2, ByteView(good.bytes).last(19))); },
       "too short to be a pack"},
      {"table of 15 bytes", [&] { return drop_value(open_table(keys, good.id, Bytes(15, 0))); },
       kDecryption},
      // One record.
      {"record of 15 bytes", blob(good.id, entry.id, entry.offset, good_record.first(15)),
       kDecryption},
      {"record at another offset", blob(good.id, entry.id, entry.offset + 1, good_record),
       kDecryption},
      {"record under another pack id", blob(random::new_id(), entry.id, entry.offset, good_record),
       kDecryption},
      {"record under another blob id", blob(good.id, random::new_id(), entry.offset, good_record),
       kDecryption},
      {"record flipped", blob(good.id, entry.id, entry.offset, record_flipped), kDecryption},
      {"record without a flag", sealed(std::nullopt, {}, id), "blob is empty"},
      {"flag 2", sealed(2, text, id), "unknown blob flag 2"},
      {"flag 1 over plain text", sealed(1, text, id), "decompressing blob",
       "Unknown frame descriptor"},
      {"flag 1 over a cut frame", sealed(1, cut_frame, id), "decompressing blob",
       "the frame ends early"},
      {"flag 1 over a frame past the largest content", sealed(1, bomb, id), "decompressing blob",
       "the content is larger than 134217728 bytes"},
      {"content of another id", sealed(0, text, random::new_id()),
       "blob content does not match its id"},
      {"frame of another id", sealed(1, frame, random::new_id()),
       "blob content does not match its id"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r = c.read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // A case without a cause leaves the causes unchecked; it does not claim there are none.
    if (!c.cause.empty()) {
      ASSERT_FALSE(r.error().causes().empty());
      EXPECT_EQ(r.error().causes()[0], c.cause);
    }
  }
}

TEST(PackRead, FlippedBytesAnywhereAreCaught) {
  keys::Keys keys = keys::Keys::generate();
  PackBuilder b(keys, Tier::Meta, 1 << 16);
  // One blob that compresses, one that does not and one of a few bytes, so flips land in both
  // compressed and plain records.
  std::vector<Bytes> contents = {compressible(2000), random_bytes(300), random_bytes(5)};
  for (const Bytes& c : contents) {
    ASSERT_TRUE(b.add_prepared(blob_id_of(keys, c), BlobKind::Tree, c, maybe_compress(c, true)));
  }
  const FinishedPack p = std::move(b).finish();
  const PackEntry& last = p.entries.back();
  // Records lie back to back, so the fill begins where the last one ends.
  const size_t fill_from = last.offset + last.len;

  // A damaged pack must be refused, never read as something else.
  enum Outcome { kIntact, kRefused, kMisread };
  // A refusal by the table or by a single record counts the same. Only a read that succeeds with
  // another id, other entries or other content is a misread.
  auto read_all = [&](const Bytes& pack) {
    auto t = read_table(keys, pack);
    if (!t) return kRefused;
    if (t->id != p.id || t->entries != p.entries) return kMisread;
    for (size_t i = 0; i < contents.size(); ++i) {
      const PackEntry& e = t->entries[i];
      auto blob = open_blob(keys, t->id, e.id, e.offset, record_of(pack, e));
      if (!blob) return kRefused;
      if (*blob != contents[i]) return kMisread;
    }
    return kIntact;
  };
  // The undamaged pack has to read first, or the refusals below would prove nothing.
  ASSERT_EQ(read_all(p.bytes), kIntact);

  // The sealed table starts where the fill ends; the fill itself carries
  // nothing, so changing it changes nothing read.
  auto trailer = read_trailer(keys, p.id, 2, p.bytes);
  ASSERT_TRUE(trailer);
  const size_t fill_to = p.bytes.size() - 20 - trailer->table_size;
  // Covers header, records, table and trailer byte by byte. The mask turns version 2 into 66,
  // which is refused as too new, and never into version 1. In the fill, only positions divisible
  // by 101 are tried, because each of those reads goes through the whole pack.
  testing::each_flipped(p.bytes, 0x40, [&](const Bytes& bad, size_t at) {
    bool in_fill = at >= fill_from && at < fill_to;
    if (in_fill && at % 101 != 0) return;
    EXPECT_EQ(read_all(bad), in_fill ? kIntact : kRefused) << "byte " << at;
  });
}

// A file that cannot be opened gives empty bytes and no error, which is why the caller asserts
// that the frame is not empty.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PackRead, FramesOfTheZstdCommandOpen) {
  keys::Keys keys = keys::Keys::generate();
  TempDir dir;
  const Bytes content = compressible(300'000, 7);
  {
    // The stream lives in a block of its own so that it is closed, and its bytes written out,
    // before a command reads the file.
    std::ofstream out(dir / "content", std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }
  struct Case {
    const char* name;
    std::string command;
    bool declares_size;
  };
  const std::string in = (dir / "content").string();
  const Case cases[] = {
      {"piped, no declared size", "cat " + in + " | zstd -q -c --no-content-size", false},
      {"from a file, size declared", "zstd -q -c -19 " + in, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = shell(c.command + " > " + (dir / "frame").string());
    ASSERT_EQ(run.status, 0);
    Bytes frame = read_file(dir / "frame");
    ASSERT_FALSE(frame.empty());
    // Shows that the command made the kind of frame the case is about; otherwise both cases could
    // test the same way of decoding.
    bool declared =
        ZSTD_getFrameContentSize(frame.data(), frame.size()) != ZSTD_CONTENTSIZE_UNKNOWN;
    EXPECT_EQ(declared, c.declares_size);

    HandPack hand(keys, 2);
    hand.add(content, 1, frame);
    expect_reads(keys, hand.finish(), hand.id(), {content});
  }
}

// Frames that do not declare their size are decoded by streaming into a
// buffer that doubles as it fills; content that happens to fill it exactly
// must not be taken for a frame that ends early.
TEST(PackRead, UndeclaredSizesOfEveryLengthOpen) {
  keys::Keys keys = keys::Keys::generate();
  // The deleter frees the context even when an ASSERT returns early. Its type returns size_t
  // because ZSTD_freeCCtx does.
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // ZSTD_compress2 knows the input's size and would record it in the frame. The parameter stays
  // set on the context, so once is enough for the whole loop.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
  std::vector<Bytes> contents;
  // Trying each length from 0 to 600 means that a small buffer, whatever size its doubling starts
  // from, is filled exactly by some content. Zeros keep the frames to a few bytes.
  for (size_t n = 0; n <= 600; ++n) contents.push_back(Bytes(n, 0));
  // Larger powers of two, 2^16 to 2^18, with random bytes that do not shrink, so the frame is
  // about as long as its content.
  for (size_t n : {65536, 131072, 262144}) contents.push_back(random_bytes(n));
  for (const Bytes& content : contents) {
    SCOPED_TRACE(content.size());
    Bytes frame(ZSTD_compressBound(content.size()));
    size_t len = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), content.data(),
                                content.size());
    ASSERT_FALSE(ZSTD_isError(len));
    // The buffer was sized for the worst case. Cut to the real length, the record holds the frame
    // and nothing after it.
    frame.resize(len);
    // Confirms that the parameter took effect; a frame declaring its size would not reach the
    // streaming path.
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

    HandPack hand(keys, 2);
    hand.add(content, 1, frame);
    expect_reads(keys, hand.finish(), hand.id(), {content});
  }
}

}  // namespace
}  // namespace ferrolune::pack
