// Index segment objects: a batch of packs with all their entries, as it
// travels through storage under "index/{name}" and through the state
// folder's held-segments folder.
//
// Layout: the segment's content (segment_pack.h: a count, then the packs)
// compressed as one Zstandard frame at level 3, then sealed in the storage
// form with the kind word "index". Segment objects are written once and
// never changed; the layout is part of the storage format.
//
// Contract: opening authenticates first, then decompresses with an output
// cap (the largest content there is) and decodes; bytes after the last pack
// are not looked at. Every failure is returned, never thrown.
//
// Pure functions; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/index/segment_pack.h"
#include "core/pack/zstd_codec.h"

namespace ferrolune::index {

inline constexpr std::string_view kSegmentKind = "index";
inline constexpr std::string_view kSegmentPrefix = "index/";
inline constexpr int kSegmentLevel = 3;

// "index/{name}".
std::string segment_key(std::string_view name);

// The sealed object for `packs`; fails only when the compressor does.
Result<Bytes> seal_segment(const keys::Keys& keys, std::span<const SegmentPack> packs);

// The packs of a sealed segment object.
Result<std::vector<SegmentPack>> open_segment(const keys::Keys& keys, ByteView sealed);

// The packs of a segment's compressed content (what the seal holds),
// producing at most `cap` bytes of content on the way.
Result<std::vector<SegmentPack>> read_segment_frame(ByteView frame,
                                                    uint64_t cap = pack::kMaxContent);

}  // namespace ferrolune::index
