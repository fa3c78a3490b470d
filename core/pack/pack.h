// Pack files: many sealed blobs of one tier in one storage object, written
// once and never changed.
//
// Layout (integers little-endian):
//   magic "FRLN" | version 2 | pack id (16)          the 21-byte header
//   records, back to back, in the order added        flag | payload | tag
//   fill: zeros encrypted, no tag                    pads the whole pack to a
//                                                    multiple of 64 KiB
//   sealed entry table                               encoded entries | tag
//   sealed trailer: the table's length (u32)         4 + 16 bytes
// Version 1 packs, still read, end in a plain 4-byte table length instead.
//
// Everything in a pack is sealed with the pack cipher: AES-256-GCM keyed
// with keyed_hash(pack subkey, pack id). A record's counter is its offset in
// the file and its associated data the pack id and blob id, so a record
// opens only where it was written; the fill, table and trailer use three
// counters at the very top of the range, which no offset reaches. A record's
// flag says whether its payload is the content (0) or one Zstandard frame of
// it (1).
//
// Contract: readers trust no length taken from the bytes; damaged, truncated
// or foreign packs fail with a fixed text and never make the reader
// allocate more than the bytes handed in justify. A blob opens only when its
// content hashes to its id.
//
// Thread-safety: a PackBuilder belongs to one thread at a time (callers that
// share one hold a lock around add_prepared and finish). The readers keep no
// state and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/spares.h"
#include "core/crypto/blob_cipher.h"
#include "core/crypto/keys.h"
#include "core/pack/pack_buffers.h"
#include "core/pack/pack_entry.h"
#include "core/pack/zstd_codec.h"

namespace ferrolune::pack {

// A complete pack, ready to upload under store::pack_key(tier, id). Once
// uploaded, `bytes` can go back to the PackBuffers it came from.
struct FinishedPack {
  Bytes bytes;
  std::vector<PackEntry> entries;  // in the order the records were added
  Id16 id{};
  Tier tier = Tier::Meta;
};

class PackBuilder {
 public:
  // A builder with a fresh random pack id, holding the header. `target` is
  // the size at which the caller means to finish; the builder reserves room
  // for it once and otherwise never acts on it. `buffer` is where the pack
  // is built: its contents are written over and its capacity reused (one
  // taken from PackBuffers saves mapping fresh pages for every pack).
  PackBuilder(const keys::Keys& keys, Tier tier, size_t target, Bytes buffer = {});

  // Appends one record sealed in place: the compressed frame when given
  // (the result of maybe_compress for the same data), else the data as it
  // is. Duplicates are not looked for. Fails with "pack is full", leaving
  // the builder unchanged, when the record would end past the 4 GiB that
  // entry offsets can address.
  [[nodiscard]] Result<void> add_prepared(const Id16& blob_id, BlobKind kind, ByteView data,
                                          std::optional<ByteView> compressed);

  // Pads, seals the table and trailer and hands the bytes over.
  FinishedPack finish() &&;

  size_t size() const { return used_; }
  size_t target() const { return target_; }
  const Id16& id() const { return id_; }
  Tier tier() const { return tier_; }

 private:
  Id16 id_;
  keys::BlobCipher cipher_;
  // Writes `bytes` at the end of the pack, over what the buffer holds there
  // and past its end.
  void place(ByteView bytes);

  Bytes buf_;  // the pack in its first used_ bytes, stale bytes after them
  size_t used_ = 0;
  std::vector<PackEntry> entries_;
  size_t target_;
  Tier tier_;
};

// What the header and table of a whole pack say.
struct PackTable {
  Id16 id{};  // from the header
  std::vector<PackEntry> entries;
};

// The trailer: how long the sealed table before it is, and its own length.
struct Trailer {
  uint32_t table_size = 0;
  uint8_t size = 0;  // 4 in version 1, 20 otherwise
};

// Checks a whole pack's header, trailer and table.
Result<PackTable> read_table(const keys::Keys& keys, ByteView pack);

// Reads the trailer at the end of `tail`, any run of the pack's bytes that
// ends at its last byte. `version` comes from the header, or is assumed by a
// caller that fetched only the end.
Result<Trailer> read_trailer(const keys::Keys& keys, const Id16& pack_id, uint8_t version,
                             ByteView tail);

// Opens the sealed table (its bytes exactly) and decodes its entries.
Result<std::vector<PackEntry>> open_table(const keys::Keys& keys, const Id16& pack_id,
                                          ByteView sealed);

// Opens one record: `record` is exactly the entry's len bytes from its
// `offset`; the pack id is the caller's, not read from the pack.
Result<Bytes> open_blob(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                        uint32_t offset, ByteView record);
// The same into `content`, whose room is reused; after a failure what it
// holds means nothing. A compressed record is opened into a buffer taken
// from `spares` and decoded from there into `content`; the buffer goes back,
// so `content` grows only to blobs' sizes and the spares to compressed
// records', and a stored record takes no second buffer at all.
Result<void> open_blob_into(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                            uint32_t offset, ByteView record, Bytes& content, PackBuffers& spares);
// The same into a buffer whose room is written without being cleared
// first, the compressed record into one taken from `spares`.
Result<void> open_blob_into(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                            uint32_t offset, ByteView record, Buffer& content,
                            Spares<Buffer>& spares);

}  // namespace ferrolune::pack
