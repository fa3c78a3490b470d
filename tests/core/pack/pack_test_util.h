// Helpers for the pack tests: sample contents, and packs laid out by hand
// from the cipher and the entry codec alone, so that the readers are checked
// against the layout rather than against the builder.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "core/crypto/blob_cipher.h"
#include "core/crypto/keys.h"
#include "core/pack/pack_entry.h"

namespace ferrolune::testing {

using pack::PackEntry;

// n random bytes: does not compress.
Bytes random_bytes(size_t n);
// n bytes of text-like words from a small vocabulary: compresses well.
Bytes compressible(size_t n, uint32_t seed = 1);
// The blob id of `content` under `keys`.
Id16 blob_id_of(const keys::Keys& keys, ByteView content);
// The pack cipher, derived here independently of the pack module.
keys::BlobCipher cipher_for(const keys::Keys& keys, const Id16& pack_id);
// A record as it lies in a pack at `offset`: flag and payload sealed.
Bytes seal_record(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id, uint32_t offset,
                  std::optional<uint8_t> flag, ByteView payload);

// A pack written by hand: header, records, then `finish` with any table
// plaintext and any claimed table length.
class HandPack {
 public:
  HandPack(const keys::Keys& keys, uint8_t version);
  // Adds a record of `content` with `flag` and `payload` (the content itself
  // when none is given); gives its entry.
  PackEntry add(ByteView content, uint8_t flag = 0, std::optional<ByteView> payload = {});
  // Some fill, the sealed table (the entries added when `table` is none)
  // and the trailer: plain in version 1, sealed otherwise, claiming
  // `claimed` as the table's length when given.
  Bytes finish(std::optional<ByteView> table = {}, std::optional<uint32_t> claimed = {}) const;

  const Id16& id() const { return id_; }
  const std::vector<PackEntry>& entries() const { return entries_; }

 private:
  const keys::Keys& keys_;
  Id16 id_;
  uint8_t version_;
  Bytes bytes_;
  std::vector<PackEntry> entries_;
};

}  // namespace ferrolune::testing
