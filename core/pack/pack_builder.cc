// Writing a pack: records sealed in place in one growing buffer, then the
// fill, table and trailer appended to the same buffer.
#include <algorithm>

#include "base/fixed.h"
#include "base/random.h"
#include "core/pack/pack.h"
#include "core/pack/pack_entry_codec.h"
#include "core/pack/pack_layout.h"

namespace ferrolune::pack {
namespace {

// Makes room for `more` bytes at once, keeping geometric growth, so that a
// record never moves the pack more than once.
void make_room(Bytes& buf, size_t more) {
  if (buf.capacity() - buf.size() < more)
    buf.reserve(std::max(buf.size() + more, 2 * buf.capacity()));
}

}  // namespace

PackBuilder::PackBuilder(const keys::Keys& keys, Tier tier, size_t target)
    : id_(random::new_id()), cipher_(layout::pack_cipher(keys, id_)), target_(target), tier_(tier) {
  buf_.reserve(std::max(layout::kHeaderSize, target + target / 8));
  append_le32(buf_, layout::kMagic);
  buf_.push_back(layout::kVersion);
  buf_.insert(buf_.end(), id_.begin(), id_.end());
}

Result<void> PackBuilder::add_prepared(const Id16& blob_id, BlobKind kind, ByteView data,
                                       std::optional<ByteView> compressed) {
  ByteView payload = compressed ? *compressed : data;
  size_t at = buf_.size();
  // Entries address records with 32-bit offsets and lengths; a record past
  // that would be recorded at the wrong place and never open again.
  // (No view spans anywhere near 2^64 bytes, so the sum cannot wrap.)
  size_t len = 1 + payload.size() + keys::kTagSize;
  if (at + len > UINT32_MAX) return fail("pack is full");

  make_room(buf_, len);
  buf_.push_back(compressed ? layout::kCompressed : layout::kStored);
  auto ad = layout::record_associated(id_, blob_id);
  auto stream = cipher_.begin_seal(at, ad);
  stream.crypt(std::span(buf_).subspan(at, 1));
  stream.append(buf_, payload);
  auto tag = stream.finish_seal();
  buf_.insert(buf_.end(), tag.begin(), tag.end());

  entries_.push_back({blob_id, kind, static_cast<uint32_t>(at), static_cast<uint32_t>(len)});
  return {};
}

FinishedPack PackBuilder::finish() && {
  Bytes table;
  encode_entries(entries_, table);
  cipher_.seal_at(layout::kTableCounter, id_, table);

  size_t records_end = buf_.size();
  size_t total = layout::pack_size(records_end, table.size(), layout::fill_extra(tier_, entries_));
  buf_.reserve(total);

  // The fill: zeros encrypted in place. Its tag is dropped, since nothing
  // reads the fill back.
  buf_.resize(total - table.size() - layout::kTrailerSize);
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
