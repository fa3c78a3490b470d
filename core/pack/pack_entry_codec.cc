#include "core/pack/pack_entry_codec.h"

namespace ferrolune::pack {

namespace {

// The most bytes one entry takes: id, kind, two 5-byte varints.
constexpr size_t kMaxEntryBytes = 16 + 1 + 5 + 5;
// The two kinds a blob can be.
constexpr uint32_t kKinds = 2;

Result<PackEntry> decode_entry(compact::Reader& in) {
  PackEntry e;
  e.id = FL_TRY(in.id());
  e.kind = static_cast<BlobKind>(FL_TRY(in.variant(kKinds)));
  e.offset = FL_TRY(in.u32());
  e.len = FL_TRY(in.u32());
  return e;
}

}  // namespace

void encode_entries(std::span<const PackEntry> entries, Bytes& out) {
  compact::Writer w(out);
  w.reserve(10 + entries.size() * kMaxEntryBytes);
  compact::write_list(w, entries, [](compact::Writer& w, const PackEntry& e) {
    w.id(e.id);
    w.variant(static_cast<uint32_t>(e.kind));
    w.u32(e.offset);
    w.u32(e.len);
  });
}

Result<std::vector<PackEntry>> decode_entries(compact::Reader& in, uint64_t count) {
  return compact::read_items<PackEntry>(in, count, decode_entry);
}

}  // namespace ferrolune::pack
