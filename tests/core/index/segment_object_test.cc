/*
 * Checks that a sealed segment is its encoded packs, compressed into a frame and sealed under the
 * kind "index", by undoing the layers one at a time. It then breaks the layers in turn and expects
 * open_segment() to report the error of the layer that failed.
 */
#include "core/index/segment_object.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "core/pack/zstd_codec.h"

namespace ferrolune::index {
namespace {

// The ids are random, so a test calls this once and compares against the packs it got.
std::vector<SegmentPack> sample() {
  return {{random::new_id(), pack::Tier::Hot, 16u << 20,
           {{random::new_id(), pack::BlobKind::Data, 21, 1000},
            {random::new_id(), pack::BlobKind::Data, 1021, 70000}}},
          {random::new_id(), pack::Tier::Meta, 65536, {{random::new_id(), pack::BlobKind::Tree, 21, 40}}}};
}

TEST(SegmentObject, SealedFrameOfTheEncodedPacks) {
  keys::Keys keys = keys::Keys::generate();
  const auto packs = sample();
  Bytes sealed = seal_segment(keys, packs).value();
  Bytes frame = keys.open("index", sealed).value();
  Bytes encoded;
  encode_segment(packs, encoded);
  EXPECT_EQ(pack::decompress(frame).value(), encoded);
  EXPECT_EQ(open_segment(keys, sealed).value(), packs);
  EXPECT_EQ(segment_key("00ff"), "index/00ff");
}

TEST(SegmentObject, WhatDoesNotOpenOrDecode) {
  keys::Keys keys = keys::Keys::generate();
  const auto packs = sample();
  Bytes encoded;
  encode_segment(packs, encoded);
  const Bytes frame = pack::compress_frame(encoded, 3).value();
  struct Case {
    const char* name;
    Bytes sealed;
    std::string message;
  };
  // The rows go from the outside in: the first two fail at the seal, "not a frame" at
  // decompression. "cut short" is a whole frame around the first 40 encoded bytes, so it
  // decompresses and then fails in decoding. The last row holds one byte more than the limit of
  // 134217728, which is 128 MiB.
  const Case cases[] = {
      {"another key set", seal_segment(keys::Keys::generate(), packs).value(),
       "decryption failed: wrong key or corrupted data"},
      {"another kind", keys.seal("snapshot", frame), "decryption failed: wrong key or corrupted data"},
      {"not a frame", keys.seal("index", encoded), "Unknown frame descriptor"},
      {"cut short", keys.seal("index", pack::compress_frame(ByteView(encoded).first(40), 3).value()),
       "Hit the end of buffer, expected more data"},
      {"past the largest content",
       keys.seal("index", pack::compress_frame(Bytes(pack::kMaxContent + 1, 0), 1).value()),
       "the content is larger than 134217728 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_segment(keys, c.sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace ferrolune::index
