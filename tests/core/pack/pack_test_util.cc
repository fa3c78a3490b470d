/*
 * Makes sample contents and builds packs byte by byte, so that a test can choose the flag,
 * payload, table or claimed length. `HandPack` starts from the header, `add` seals each record at
 * the offset where it will lie, and `finish` appends fill, table and trailer to a copy, so it can
 * be called again with other arguments.
 */
#include "tests/core/pack/pack_test_util.h"

#include <array>
#include <string_view>

#include "base/fixed.h"
#include "base/random.h"
#include "core/crypto/blake3.h"
#include "core/pack/pack_entry_codec.h"

namespace ferrolune::testing {

using pack::BlobKind;
using pack::PackEntry;

Bytes random_bytes(size_t n) {
  Bytes b(n);
  random::fill(b);
  return b;
}

Bytes compressible(size_t n, uint32_t seed) {
  static constexpr std::array<std::string_view, 8> kWords = {
      "backup ", "folder ", "snapshot ", "chunk ", "the ", "of ", "pack\n", "tree "};
  Bytes out;
  out.reserve(n + 16);
  uint32_t x = seed;
  while (out.size() < n) {
    // Wraps modulo 2^32, and the top three bits pick one of the eight words: seed 1 gives
    // 1015568748, whose top bits are 1, so the text starts with "folder ".
    x = x * 1664525u + 1013904223u;
    std::string_view w = kWords[x >> 29];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

Id16 blob_id_of(const keys::Keys& keys, ByteView content) {
  blake3::Digest d = blake3::keyed_hash(keys.blob_id_key(), content);
  Id16 id;
  std::copy_n(d.begin(), id.size(), id.begin());
  return id;
}

keys::BlobCipher cipher_for(const keys::Keys& keys, const Id16& pack_id) {
  return keys::BlobCipher(blake3::keyed_hash(keys.pack_key(), pack_id));
}

Bytes seal_record(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id, uint32_t offset,
                  std::optional<uint8_t> flag, ByteView payload) {
  // Laid out at their final sizes: growing small vectors trips GCC 12's
  // array-bounds warning at -O2, a false positive.
  const size_t at = flag ? 1 : 0;
  Bytes record(at + payload.size());
  // Without a flag there is no flag byte at all, and the payload starts at byte 0.
  if (flag) record[0] = *flag;
  std::copy(payload.begin(), payload.end(), record.begin() + static_cast<ptrdiff_t>(at));
  std::array<uint8_t, 32> ad;
  std::copy(pack_id.begin(), pack_id.end(), ad.begin());
  std::copy(blob_id.begin(), blob_id.end(), ad.begin() + 16);
  cipher_for(keys, pack_id).seal_at(offset, ad, record);
  return record;
}

// `keys` is kept by reference and must outlive the pack.
HandPack::HandPack(const keys::Keys& keys, uint8_t version)
    : keys_(keys), id_(random::new_id()), version_(version) {
  for (char c : std::string_view("FRLN")) bytes_.push_back(static_cast<uint8_t>(c));
  bytes_.push_back(version);
  bytes_.insert(bytes_.end(), id_.begin(), id_.end());
}

PackEntry HandPack::add(ByteView content, uint8_t flag, std::optional<ByteView> payload) {
  // The id follows `content` even when another payload is sealed, so a record can be made to
  // disagree with its id.
  Id16 blob = blob_id_of(keys_, content);
  // Taken before the record is appended: after the header's 4 + 1 + 16 bytes the first record lies
  // at 21.
  auto offset = static_cast<uint32_t>(bytes_.size());
  Bytes record = seal_record(keys_, id_, blob, offset, flag, payload.value_or(content));
  bytes_.insert(bytes_.end(), record.begin(), record.end());
  PackEntry e{blob, BlobKind::Data, offset, static_cast<uint32_t>(record.size())};
  entries_.push_back(e);
  return e;
}

Bytes HandPack::finish(std::optional<ByteView> table, std::optional<uint32_t> claimed) const {
  Bytes out = bytes_;
  Bytes fill = random_bytes(100);
  out.insert(out.end(), fill.begin(), fill.end());

  Bytes sealed;
  if (table) {
    sealed.assign(table->begin(), table->end());
  } else {
    pack::encode_entries(entries_, sealed);
  }
  keys::BlobCipher cipher = cipher_for(keys_, id_);
  // Record offsets fit in 32 bits, so the two topmost 64-bit positions, used for table and
  // trailer, cannot meet one under the shared cipher.
  cipher.seal_at(UINT64_MAX, id_, sealed);
  out.insert(out.end(), sealed.begin(), sealed.end());

  size_t trailer_at = out.size();
  append_le32(out, claimed.value_or(static_cast<uint32_t>(sealed.size())));
  if (version_ != 1) cipher.seal_at(UINT64_MAX - 1, id_, out, trailer_at);
  return out;
}

}  // namespace ferrolune::testing
