// One pack as an index segment records it, and the codec of a segment's
// content: a list of such packs in the compact encoding.
//
// Layout of one pack: pack id (16 raw bytes), tier (enumeration index:
// 0 meta, 1 hot, 2 cold), size of the pack object in storage (varint), then
// its encoded entry list. A segment's content is the count of packs, then the
// packs. Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/compact/compact.h"
#include "core/pack/pack_entry.h"

namespace ferrolune::index {

struct SegmentPack {
  Id16 id{};                             // the pack id
  pack::Tier tier = pack::Tier::Meta;
  uint64_t size = 0;                     // bytes of the pack object in storage
  std::vector<pack::PackEntry> entries;  // the blobs in the pack
  bool operator==(const SegmentPack&) const = default;
};

// Appends a segment's content, count first. Never fails.
void encode_segment(std::span<const SegmentPack> packs, Bytes& out);

// Reads `count` packs; the caller has read the count.
Result<std::vector<SegmentPack>> decode_segment(compact::Reader& in, uint64_t count);

}  // namespace ferrolune::index
