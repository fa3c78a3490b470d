/*
 * Writes and reads a segment's packs field by field, so encode_segment and decode_pack must keep
 * the same order.
 */
#include "core/index/segment_pack.h"

#include "core/pack/pack_entry_codec.h"

namespace ferrolune::index {

namespace {

// The three tiers a pack can be in.
constexpr uint32_t kTiers = 3;

Result<SegmentPack> decode_pack(compact::Reader& in) {
  SegmentPack p;
  p.id = FL_TRY(in.id());
  uint32_t tier = FL_TRY(in.variant(kTiers));
  // The dereference has no check of its own: it relies on variant(kTiers) passing only numbers
  // that tier_from_byte accepts.
  p.tier = *pack::tier_from_byte(static_cast<uint8_t>(tier));
  p.size = FL_TRY(in.u64());
  uint64_t entries = FL_TRY(in.count());
  p.entries = FL_TRY(pack::decode_entries(in, entries));
  return p;
}

}  // namespace

void encode_segment(std::span<const SegmentPack> packs, Bytes& out) {
  compact::Writer w(out);
  compact::write_list(w, packs, [&out](compact::Writer& w, const SegmentPack& p) {
    w.id(p.id);
    w.variant(static_cast<uint32_t>(p.tier));
    w.u64(p.size);
    // Must write the entry count itself, as decode_pack reads one before the entries.
    pack::encode_entries(p.entries, out);
  });
}

Result<std::vector<SegmentPack>> decode_segment(compact::Reader& in, uint64_t count) {
  return compact::read_items<SegmentPack>(in, count, decode_pack);
}

}  // namespace ferrolune::index
