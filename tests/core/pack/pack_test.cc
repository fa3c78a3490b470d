// Building packs: round trips, sizes, the layout seen through the bare
// cipher, the fill's size and compression.
#include "core/pack/pack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zstd.h>

#include <algorithm>

#include "base/fixed.h"
#include "core/compact/compact.h"
#include "core/pack/pack_buffers.h"
#include "core/pack/pack_entry_codec.h"
#include "core/pack/pack_layout.h"
#include "tests/core/pack/pack_test_util.h"

namespace ferrolune::pack {
namespace {

using namespace ferrolune::testing;

constexpr size_t kMiB = size_t{1} << 20;

struct Blob {
  Bytes content;
  BlobKind kind;
};

// Adds every blob, offered for compression, and finishes.
FinishedPack build(const keys::Keys& keys, Tier tier, const std::vector<Blob>& blobs,
                   Bytes buffer = {}) {
  PackBuilder b(keys, tier, 8 * kMiB, std::move(buffer));
  for (const Blob& blob : blobs) {
    auto frame = maybe_compress(blob.content, true);
    EXPECT_TRUE(b.add_prepared(blob_id_of(keys, blob.content), blob.kind, blob.content, frame));
  }
  return std::move(b).finish();
}

TEST(PackBuild, RoundTripsBlobsOfManySizes) {
  keys::Keys keys = keys::Keys::generate();
  const size_t sizes[] = {0, 1, 2, 17, 100, 4095, 4096, 65535, 65536, 200'001, kMiB, kMiB + 3};
  std::vector<Blob> blobs;
  for (size_t n : sizes) {
    blobs.push_back({compressible(n, static_cast<uint32_t>(n)), BlobKind::Tree});
    blobs.push_back({random_bytes(n), BlobKind::Data});
  }
  FinishedPack p = build(keys, Tier::Hot, blobs);

  EXPECT_EQ(p.bytes.size() % layout::kAlign, 0u);
  EXPECT_EQ(p.tier, Tier::Hot);
  auto table = read_table(keys, p.bytes);
  ASSERT_TRUE(table) << table.error().full();
  EXPECT_EQ(table->id, p.id);
  EXPECT_EQ(table->entries, p.entries);
  ASSERT_EQ(p.entries.size(), blobs.size());

  for (size_t i = 0; i < blobs.size(); ++i) {
    const Bytes& content = blobs[i].content;
    const PackEntry& e = p.entries[i];
    SCOPED_TRACE(fmt::format("blob {} of {} bytes", i, content.size()));
    EXPECT_EQ(e.kind, blobs[i].kind);
    auto opened = open_blob(keys, p.id, e.id, e.offset, ByteView(p.bytes).subspan(e.offset, e.len));
    ASSERT_TRUE(opened) << opened.error().full();
    EXPECT_EQ(*opened, content);
    // Random data stays as it is; text shrinks once there is enough of it.
    bool random = blobs[i].kind == BlobKind::Data;
    if (random || content.size() < 100) {
      EXPECT_EQ(e.len, content.size() + 17);
    } else {
      EXPECT_LT(e.len, content.size() + 17);
    }
  }
  // The same through two buffers kept from record to record, as the loader
  // keeps them, largest first: what a longer or compressed record left in
  // either must not show in the next.
  Bytes kept;
  PackBuffers spares(1);
  for (size_t i = blobs.size(); i-- > 0;) {
    const PackEntry& e = p.entries[i];
    auto opened = open_blob_into(keys, p.id, e.id, e.offset,
                                 ByteView(p.bytes).subspan(e.offset, e.len), kept, spares);
    ASSERT_TRUE(opened) << opened.error().full();
    EXPECT_EQ(kept, blobs[i].content) << "blob " << i;
  }
  // A compressed record is opened into the spare and decoded into the kept
  // buffer, so the spare grows only to a compressed record's size, not to a
  // blob's: a loader would otherwise hold two blob-sized buffers a thread.
  uint32_t largest_compressed = 0;
  for (size_t i = 0; i < blobs.size(); ++i) {
    if (blobs[i].kind == BlobKind::Tree) {
      largest_compressed = std::max(largest_compressed, p.entries[i].len);
    }
  }
  ASSERT_LT(largest_compressed, kMiB / 2);
  EXPECT_LE(spares.take().capacity(), largest_compressed);
}

TEST(PackBuild, EmptyPacksPerTier) {
  // The sizes follow from the fill context, which is part of the format:
  // a change here changes the sizes of every pack written from now on.
  const std::pair<Tier, size_t> golden[] = {
      {Tier::Meta, 131072}, {Tier::Hot, 65536}, {Tier::Cold, 131072}};
  keys::Keys keys = keys::Keys::generate();
  for (auto [tier, size] : golden) {
    FinishedPack p = build(keys, tier, {});
    EXPECT_EQ(p.bytes.size(), size) << tier_name(tier);
    auto table = read_table(keys, p.bytes);
    ASSERT_TRUE(table) << table.error().full();
    EXPECT_TRUE(table->entries.empty());
  }
}

TEST(PackBuild, FillDependsOnTierAndSortedEntriesOnly) {
  std::vector<PackEntry> entries;
  for (uint8_t i = 0; i < 5; ++i) {
    Id16 id{};
    id.fill(static_cast<uint8_t>(0x10 * i));
    entries.push_back({id, i % 2 ? BlobKind::Tree : BlobKind::Data, 21u + i, 100u + i});
  }
  // Golden values: the fill context and what is hashed are part of the
  // format, and each tier's name goes in.
  EXPECT_EQ(layout::fill_extra(Tier::Meta, entries), 55431u);
  EXPECT_EQ(layout::fill_extra(Tier::Cold, entries), 63515u);
  const uint32_t extra = layout::fill_extra(Tier::Hot, entries);
  EXPECT_EQ(extra, 65621u);

  std::vector<PackEntry> shuffled(entries.rbegin(), entries.rend());
  for (auto& e : shuffled) e.offset += 1000;  // offsets do not count
  EXPECT_EQ(layout::fill_extra(Tier::Hot, shuffled), extra);

  entries[2].len += 1;
  EXPECT_NE(layout::fill_extra(Tier::Hot, entries), extra);
}

// Bytes [from, from + n) of the pack, opened with the bare cipher.
Result<Bytes> open_piece(const keys::Keys& keys, const FinishedPack& p, size_t from, size_t n,
                         uint64_t counter, ByteView ad) {
  Bytes piece(p.bytes.begin() + static_cast<ptrdiff_t>(from),
              p.bytes.begin() + static_cast<ptrdiff_t>(from + n));
  FL_CHECK(cipher_for(keys, p.id).open_at(counter, ad, piece));
  return piece;
}

// The pieces of a pack built in `buffer`, each opened with the bare cipher.
void check_layout(Bytes buffer) {
  keys::Keys keys = keys::Keys::generate();
  const Bytes text = compressible(5000);
  const Bytes noise = random_bytes(300);
  FinishedPack p =
      build(keys, Tier::Meta, {{text, BlobKind::Tree}, {noise, BlobKind::Data}}, std::move(buffer));
  const Bytes& b = p.bytes;
  const size_t n = b.size();

  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FRLN");
  EXPECT_EQ(b[4], 2);
  EXPECT_TRUE(std::equal(p.id.begin(), p.id.end(), b.begin() + 5));

  // Records back to back from the header on, each under its own offset.
  uint32_t at = 21;
  for (size_t i = 0; i < 2; ++i) {
    const PackEntry& e = p.entries[i];
    EXPECT_EQ(e.offset, at);
    Bytes ad(p.id.begin(), p.id.end());
    ad.insert(ad.end(), e.id.begin(), e.id.end());
    auto plain = open_piece(keys, p, e.offset, e.len, e.offset, ad);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[0], i == 0 ? 1 : 0) << "flag";
    at += e.len;
  }

  auto trailer = open_piece(keys, p, n - 20, 20, UINT64_MAX - 1, p.id);
  ASSERT_TRUE(trailer);
  ASSERT_EQ(trailer->size(), 4u);
  uint32_t t = load_le32(trailer->data());

  auto table = open_piece(keys, p, n - 20 - t, t, UINT64_MAX, p.id);
  ASSERT_TRUE(table);
  compact::Reader in(*table);
  EXPECT_EQ(decode_entries(in, in.count().value()).value(), p.entries);

  // The fill is zeros under the fill counter.
  size_t fill = n - 20 - t - at;
  Bytes zeros(b.begin() + at, b.begin() + at + static_cast<ptrdiff_t>(fill));
  auto stream = cipher_for(keys, p.id).begin_seal(UINT64_MAX - 2, p.id);
  stream.crypt(zeros);
  EXPECT_EQ(zeros, Bytes(fill, 0));
}

// Also built in buffers still holding an earlier pack's bytes (as spare
// buffers do), past the whole pack or ending inside its records: nothing
// of them may show through, the fill included.
TEST(PackBuild, LayoutOpensPieceByPieceWithTheBareCipher) {
  for (size_t stale : {0, 1 << 20, 3000}) {
    SCOPED_TRACE(fmt::format("{} stale bytes", stale));
    check_layout(Bytes(stale, 0xEE));
  }
}

TEST(PackBuild, RefusesARecordPastWhatOffsetsAddress) {
  // A view of 4 GiB that is never read: the refusal comes first.
  const size_t huge = size_t{1} << 32;
  void* map = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  keys::Keys keys = keys::Keys::generate();
  PackBuilder b(keys, Tier::Hot, 0);
  const Bytes small = compressible(10);
  const size_t header = b.size();
  auto refused = b.add_prepared(Id16{}, BlobKind::Data,
                                ByteView(static_cast<uint8_t*>(map), huge - 38), std::nullopt);
  munmap(map, huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "pack is full");
  EXPECT_EQ(b.size(), header);

  ASSERT_TRUE(b.add_prepared(blob_id_of(keys, small), BlobKind::Data, small, std::nullopt));
  FinishedPack p = std::move(b).finish();
  auto table = read_table(keys, p.bytes);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->entries, p.entries);
}

TEST(PackBuild, CompressionKeptOnlyWhenShorter) {
  const Bytes text = compressible(100'000);
  struct Case {
    const char* name;
    Bytes data;
    bool try_it;
    bool kept;
  };
  const Case cases[] = {
      {"text", text, true, true},
      {"text, not offered", text, false, false},
      {"random", random_bytes(100'000), true, false},
      {"one byte", Bytes{'a'}, true, false},
      {"empty", {}, true, false},
  };
  for (const Case& c : cases) {
    auto frame = maybe_compress(c.data, c.try_it);
    EXPECT_EQ(frame.has_value(), c.kept) << c.name;
    if (!frame) continue;
    EXPECT_LT(frame->size(), c.data.size()) << c.name;
    EXPECT_EQ(decompress(*frame).value(), c.data) << c.name;
  }
}

// The cap holds whether or not the frame declares its size, and whichever
// way the frame is decoded: at the cap the content comes back, one byte past
// it the decoder stops.
TEST(PackBuild, DecompressionStopsAtItsCap) {
  const Bytes data = compressible(300'000);
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0)));
  Bytes undeclared(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compress2(ctx, undeclared.data(), undeclared.size(), data.data(), data.size());
  ZSTD_freeCCtx(ctx);
  ASSERT_FALSE(ZSTD_isError(n));
  undeclared.resize(n);
  const Bytes declared = compress_frame(data, 3).value();
  for (const Bytes& frame : {declared, undeclared}) {
    EXPECT_EQ(decompress(frame, data.size()).value(), data);
    Bytes reused(data.size() * 2, 0xAA);  // a longer content before
    ASSERT_TRUE(decompress_into(frame, reused, data.size()));
    EXPECT_EQ(reused, data);
    auto r = decompress(frame, data.size() - 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the content is larger than 299999 bytes");
  }
}

// Small inputs whose frame is only a few bytes shorter than they are: the
// library needs more room while it works than the frame takes in the end,
// so a buffer one byte short of the input loses them.
TEST(PackBuild, CompressionKeepsFramesAFewBytesShorter) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ASSERT_NE(ctx, nullptr);
  // Half one repeated byte, half random: the frame saves a few bytes.
  std::vector<Bytes> near_misses;
  for (size_t n = 16; n <= 256; ++n) {
    Bytes data(n / 2, 'z');
    Bytes rest = random_bytes(n - n / 2);
    data.insert(data.end(), rest.begin(), rest.end());
    Bytes frame(ZSTD_compressBound(n));
    size_t len = ZSTD_compressCCtx(ctx, frame.data(), frame.size(), data.data(), n, 1);
    ASSERT_FALSE(ZSTD_isError(len));
    if (len < n && len + 8 >= n) near_misses.push_back(std::move(data));
  }
  ZSTD_freeCCtx(ctx);
  ASSERT_FALSE(near_misses.empty());
  for (const Bytes& data : near_misses) {
    auto frame = maybe_compress(data, true);
    ASSERT_TRUE(frame) << data.size() << " bytes";
    EXPECT_LT(frame->size(), data.size());
    EXPECT_EQ(decompress(*frame).value(), data);
  }
}

// A buffer given back keeps its pages for the next pack; whatever the last
// pack left in it must not leak into the new one.
TEST(PackBuild, SpareBuffersAreReusedAndWrittenOver) {
  keys::Keys keys = keys::Keys::generate();
  PackBuffers spares(1);
  EXPECT_EQ(spares.take().capacity(), 0u);
  const Bytes first = random_bytes(300'000), second = compressible(1000);

  PackBuilder a(keys, Tier::Hot, kMiB, spares.take());
  ASSERT_TRUE(a.add_prepared(blob_id_of(keys, first), BlobKind::Data, first, std::nullopt));
  FinishedPack used = std::move(a).finish();
  const uint8_t* pages = used.bytes.data();
  spares.give_back(std::move(used.bytes));
  spares.give_back(Bytes(10));  // one more than kept: freed

  PackBuilder b(keys, Tier::Hot, kMiB, spares.take());
  ASSERT_TRUE(b.add_prepared(blob_id_of(keys, second), BlobKind::Tree, second, std::nullopt));
  FinishedPack p = std::move(b).finish();
  EXPECT_EQ(p.bytes.data(), pages);
  EXPECT_EQ(spares.take().capacity(), 0u);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].offset, layout::kHeaderSize);
  auto table = read_table(keys, p.bytes);
  ASSERT_TRUE(table) << table.error().full();
  EXPECT_EQ(table->entries, p.entries);
  const PackEntry& e = p.entries[0];
  auto opened = open_blob(keys, p.id, e.id, e.offset, ByteView(p.bytes).subspan(e.offset, e.len));
  EXPECT_EQ(opened.value(), second);
}

}  // namespace
}  // namespace ferrolune::pack
