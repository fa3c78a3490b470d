// Writing a pack: records sealed in place in one growing buffer, then the
// fill, table and trailer appended to the same buffer. A kept buffer is
// written over as it stands (its size past the pack's end is stale bytes,
// dropped at the finish), so only growth beyond it costs a fill.
#include <algorithm>

#include "base/fixed.h"
#include "base/random.h"
#include "core/pack/pack.h"
#include "core/pack/pack_entry_codec.h"
#include "core/pack/pack_layout.h"

namespace ferrolune::pack {
namespace {

// Makes room for the pack to reach `end` bytes at once, keeping geometric
// growth, so that a record never moves the pack more than once.
void make_room(Bytes& buf, size_t end) {
  if (buf.capacity() < end) buf.reserve(std::max(end, 2 * buf.capacity()));
}

}  // namespace

PackBuilder::PackBuilder(const keys::Keys& keys, Tier tier, size_t target, Bytes buffer)
    : id_(random::new_id()),
      cipher_(layout::pack_cipher(keys, id_)),
      buf_(std::move(buffer)),
      target_(target),
      tier_(tier) {
  buf_.reserve(std::max(layout::kHeaderSize, target + target / 8));
  Bytes header;
  header.reserve(layout::kHeaderSize);
  append_le32(header, layout::kMagic);
  header.push_back(layout::kVersion);
  header.insert(header.end(), id_.begin(), id_.end());
  place(header);
}

void PackBuilder::place(ByteView bytes) {
  size_t inside = std::min(buf_.size() - used_, bytes.size());
  std::copy_n(bytes.begin(), inside, buf_.begin() + static_cast<ptrdiff_t>(used_));
  buf_.insert(buf_.end(), bytes.begin() + static_cast<ptrdiff_t>(inside), bytes.end());
  used_ += bytes.size();
}

Result<void> PackBuilder::add_prepared(const Id16& blob_id, BlobKind kind, ByteView data,
                                       std::optional<ByteView> compressed) {
  ByteView payload = compressed ? *compressed : data;
  size_t at = used_;
  // Entries address records with 32-bit offsets and lengths; a record past
  // that would be recorded at the wrong place and never open again.
  // (No view spans anywhere near 2^64 bytes, so the sum cannot wrap.)
  size_t len = 1 + payload.size() + keys::kTagSize;
  if (at + len > UINT32_MAX) return fail("pack is full");

  make_room(buf_, at + len);
  const uint8_t flag = compressed ? layout::kCompressed : layout::kStored;
  place(ByteView(&flag, 1));
  auto ad = layout::record_associated(id_, blob_id);
  auto stream = cipher_.begin_seal(at, ad);
  stream.crypt(std::span(buf_).subspan(at, 1));
  stream.write_at(buf_, used_, payload);
  used_ += payload.size();
  place(stream.finish_seal());

  entries_.push_back({blob_id, kind, static_cast<uint32_t>(at), static_cast<uint32_t>(len)});
  return {};
}

FinishedPack PackBuilder::finish() && {
  Bytes table;
  encode_entries(entries_, table);
  cipher_.seal_at(layout::kTableCounter, id_, table);

  size_t records_end = used_;
  size_t total = layout::pack_size(records_end, table.size(), layout::fill_extra(tier_, entries_));
  size_t fill_end = total - table.size() - layout::kTrailerSize;
  buf_.reserve(total);

  // The fill: zeros encrypted in place, over whatever a kept buffer still
  // held there. Its tag is dropped, since nothing reads the fill back.
  std::fill(buf_.begin() + static_cast<ptrdiff_t>(records_end),
            buf_.begin() + static_cast<ptrdiff_t>(std::min(buf_.size(), fill_end)), 0);
  buf_.resize(fill_end);
  auto fill = cipher_.begin_seal(layout::kFillCounter, id_);
  fill.crypt(std::span(buf_).subspan(records_end));
  fill.finish_seal();

  buf_.insert(buf_.end(), table.begin(), table.end());
  size_t trailer_at = buf_.size();
  append_le32(buf_, static_cast<uint32_t>(table.size()));
  cipher_.seal_at(layout::kTrailerCounter, id_, buf_, trailer_at);

  return FinishedPack{std::move(buf_), std::move(entries_), id_, tier_};
}

}  // namespace ferrolune::pack
