// Reading blobs back: one blob, many blobs in parallel grouped by pack, and
// trees, through a local index, the pack cache and storage.
//
// A failed read says why, so that callers can tell a store that is unwell
// (Failed: no refusal anywhere in the error's chain) from a blob the index no
// longer places correctly (Missing: the index does not know it, storage
// refused, the pack is shorter than the index says, a downloaded meta pack
// does not check or does not hold the record) and from a pack whose record
// does not open where the index says it lies (Rotten). Nothing here retries
// a read: retrying a store that is unwell is the store's business, and the
// retry after an index refresh is the layer above (load_blob, load_blobs),
// which is told how to mark a pack rotten and how to refresh.
//
// Hot and cold packs are fetched whole, once per group, and every wanted
// record is opened from memory; meta packs are read record by record from
// the pack cache and fetched (and cached again) only when the cached copy
// is missing or does not open.
//
// Thread-safety: a BlobReader holds references only; any number of threads
// may use one at once. group_by_pack runs its groups on the work-stealing
// pool the caller runs in (else the global one), holding at most
// kPacksHeld packs at once, and calls the check and the sink from several
// threads at once, in no set order.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/spares.h"
#include "core/crypto/keys.h"
#include "core/index/index.h"
#include "core/repo/pack_cache.h"
#include "core/repo/tree.h"
#include "core/store/store.h"

namespace ferrolune::repo {

// Why one blob could not be read.
struct ReadFault {
  enum class Kind : uint8_t { Failed, Missing, Rotten };
  Kind kind;
  Error error;
  Id16 pack{};  // the pack whose record did not open (Rotten only)
};

template <class T>
using Read = std::expected<T, ReadFault>;

// One failure of a parallel read: one blob, or every wanted blob of a pack
// that could not be fetched.
struct LoadFailure {
  std::vector<Id16> blobs;
  ReadFault fault;
};

// Called before each pack and each blob; a failure (a stop) ends the run.
using Check = std::function<Result<void>()>;
// The check of work that nothing stops.
inline const Check kNeverStop = [] { return Result<void>(); };
// Receives each blob read, from several threads at once. It may take the
// content (move it away); what it leaves is room for a later blob's.
using Sink = std::function<void(const Id16& blob_id, Buffer& content)>;

// What the retrying readers do between their two tries.
struct Retry {
  std::function<void(const Id16& pack_id)> mark_rotten;  // in memory only
  std::function<Result<void>()> refresh;                 // the index
};

// A tree that cannot be read, with a text for people when there is one.
struct TreeFault {
  std::optional<std::string> text;
};
using TreeOrFault = std::variant<tree::Tree, TreeFault>;

// Every object under "packs/meta/", "packs/hot/" and "packs/cold/", in that
// order; the first failing listing is the error.
Result<std::vector<store::ObjectInfo>> list_packs(store::Store& store);

class BlobReader {
 public:
  // Packs one parallel read holds in memory at once: they are read whole,
  // and their records are opened on every worker meanwhile.
  static constexpr size_t kPacksHeld = 3;

  BlobReader(const keys::Keys& keys, store::Store& store, PackCache& cache)
      : keys_(keys), store_(store), cache_(cache) {}

  // One blob through `index`, without any retry.
  Read<Bytes> fetch_blob(const index::Index& index, const Id16& blob_id);
  // A record of a meta pack, through the cache.
  Read<Bytes> read_cached_blob(const Id16& pack_id, const Id16& blob_id, uint32_t offset,
                               uint32_t length);
  // A record of a pack held in memory.
  Read<Bytes> open_blob_at(ByteView pack, const Id16& pack_id, const Id16& blob_id,
                           uint32_t offset, uint32_t length) const;
  // The same into `content`, whose room is reused, decoding (when the record
  // is compressed) into a buffer lent by `spares`.
  Read<void> open_blob_into(ByteView pack, const Id16& pack_id, const Id16& blob_id,
                            uint32_t offset, uint32_t length, Buffer& content,
                            Spares<Buffer>& spares) const;
  // One parallel pass over `blob_ids` through `index`; the same id wanted
  // twice is read twice. Packs are read in the order their first blob
  // comes in `blob_ids`, so that the caller chooses which are held at
  // once. Gives the failures, or the check's first error.
  Result<std::vector<LoadFailure>> group_by_pack(const index::Index& index,
                                                 std::span<const Id16> blob_ids,
                                                 const Check& check, const Sink& sink);

  // With a refresh of the index and one more try for Missing and Rotten
  // reads; the error given is always the first read's.
  Result<Bytes> load_blob(const index::Index& index, const Id16& blob_id, const Retry& retry);
  // Two passes the same way: the blobs that failed as Missing or Rotten are
  // read again after a refresh, and only those that fail again are reported,
  // with their first error. Failures of the second pass never mark a pack.
  Result<std::vector<LoadFailure>> load_blobs(const index::Index& index,
                                              std::span<const Id16> blob_ids, const Check& check,
                                              const Sink& sink, const Retry& retry);

  // Trees through `index`, without retry: the read's error or the decoder's.
  Result<tree::Tree> load_tree_by(const index::Index& index, const Id16& tree_id);
  // Nothing for a tree that is simply not there to read (unknown to the
  // index, rotten, not decoding, missing without a refusal); an error when
  // storage failed or refused.
  Result<std::optional<tree::Tree>> tree_that_opens(const index::Index& index,
                                                    const Id16& tree_id);
  // A fault (with a text for people when one helps) for a tree that cannot
  // be had, an error when storage failed or refused other than with 404.
  Result<TreeOrFault> tree_or_fault(const index::Index& index, const Id16& tree_id);

 private:
  struct Wanted {
    Id16 id;
    index::Loc loc;
  };
  struct Failures;
  struct Buffers;
  // One pack's blobs; the check's error ends it.
  Result<void> read_group(const index::Index& index, uint32_t pack_number,
                          std::span<const Wanted> group, const Check& check, const Sink& sink,
                          Failures& failures, Buffers& buffers);

  const keys::Keys& keys_;
  store::Store& store_;
  PackCache& cache_;
};

}  // namespace ferrolune::repo
