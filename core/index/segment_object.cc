/*
 * Sealing encodes the packs, compresses the bytes and seals the frame; opening runs the steps in
 * reverse, with read_segment_frame as its second half for frames already unsealed.
 */
#include "core/index/segment_object.h"

namespace ferrolune::index {

std::string segment_key(std::string_view name) {
  return std::string(kSegmentPrefix) + std::string(name);
}

Result<Bytes> seal_segment(const keys::Keys& keys, std::span<const SegmentPack> packs) {
  Bytes encoded;
  encode_segment(packs, encoded);
  Bytes frame = FL_TRY(pack::compress_frame(encoded, kSegmentLevel));
  return keys.seal(kSegmentKind, frame);
}

Result<std::vector<SegmentPack>> open_segment(const keys::Keys& keys, ByteView sealed) {
  Bytes frame = FL_TRY(keys.open(kSegmentKind, sealed));
  return read_segment_frame(frame);
}

Result<std::vector<SegmentPack>> read_segment_frame(ByteView frame, uint64_t cap) {
  Bytes encoded = FL_TRY(pack::decompress(frame, cap));
  compact::Reader in(encoded);
  // Taken here because decode_segment expects the reader to stand at the first pack.
  uint64_t count = FL_TRY(in.count());
  return decode_segment(in, count);
}

}  // namespace ferrolune::index
