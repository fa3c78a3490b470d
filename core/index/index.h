// This computer's index from blob id to the pack that holds it.
//
// The index lives in one folder as three files of fixed-size records (see
// index_files.h): `index.bin`, a table sorted by blob id that is mapped
// read-only and searched in place, never read into memory; `index.delta`,
// the records added since the last merge, in the order they came (a later
// record for an id replaces an earlier one, and replaces the table's); and
// `packs.bin`, whose record i names pack number i. Beside the mapping the
// index keeps a small directory of the table (table_directory.h), built in
// the pass that opening makes over `index.bin` and again by each merge, so
// that a lookup searches a few records rather than the whole table.
//
// Opening never fails on inconsistent files: a torn last record is cut off
// (and the cut made durable), and files that disagree with each other make
// the index start afresh, to be filled again from the index segments in
// storage. The temporary that a failed or killed merge left is removed: one
// process at a time uses the folder (the state folder's lock sees to that),
// so no merge can be writing it. Added records are durable only once
// `commit` returns; a commit merges the delta into a new `index.bin` once
// the delta holds `merge_threshold` entries, unless the low-space flag is
// set.
//
// Thread-safety: an Index is shared by reference count and every operation
// may be called from any thread. It keeps reader-writer locks on its pack
// table, its delta map and its mapped table, and mutexes on the two files it
// appends to; an operation that holds more than one takes them in the order
// packs, packs file, delta file, delta, table (marked on the members, where
// clang holds every function to it). Lookups hold one lock at a time; a
// merge blocks adds and lookups until it is done.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/sharded_shared_mutex.h"
#include "base/thread_safety.h"
#include "core/index/index_files.h"
#include "core/index/segment_pack.h"
#include "core/index/table_directory.h"
#include "core/pack/pack_entry.h"

namespace ferrolune::index {

// A delta with at least this many entries is merged by a commit or a shed.
inline constexpr size_t kMergeEntries = 65'536;
// A commit waits for one record per this many bytes of `index.bin`, a
// twentieth of its records, when that is more than kMergeEntries.
inline constexpr uint64_t kMergeBytesPerEntry = kRecordSize * 20;

// How many delta entries make a commit merge, for a table of `table_bytes`.
uint64_t merge_threshold(uint64_t table_bytes);

// The search of a sorted table of 28-byte records: interpolation on the ids'
// first 8 bytes for at most four probes, then bisection. A torn tail is not
// searched. Safe on any bytes: an unsorted table gives wrong answers, never a
// fault.
std::optional<Loc> find_in_table(ByteView table, const Id16& id);
// The same search over a part of a table: its records [span.lo, span.hi),
// whose keys lie within [span.lo_key, span.hi_key]. A span reaching past the
// table is cut to it, so any span is safe.
std::optional<Loc> find_in_span(ByteView table, const Id16& id, const Span& span);

struct PackInfo {
  Id16 id{};
  pack::Tier tier = pack::Tier::Meta;
  bool operator==(const PackInfo&) const = default;
};

// The pack table in memory: packs in pack-number order and their numbers by
// id. Not locked; the index guards it.
class PackTable {
 public:
  // The pack's number, and whether it is new. A known id changes nothing.
  std::pair<uint32_t, bool> insert(const Id16& id, pack::Tier tier);
  std::optional<uint32_t> find(const Id16& id) const;
  size_t size() const { return packs_.size(); }
  const PackInfo& at(uint32_t n) const { return packs_[n]; }
  void set_tier(uint32_t n, pack::Tier tier) { packs_[n].tier = tier; }

 private:
  std::vector<PackInfo> packs_;
  std::unordered_map<Id16, uint32_t, IdHash> numbers_;
};

class Index {
 public:
  // Opens the index in `folder`, creating the folder when missing.
  static Result<std::shared_ptr<Index>> open(const std::filesystem::path& folder);
  // Writes out records still buffered for `index.delta` (no sync; errors
  // dropped). Only a commit makes records durable.
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Lookups.
  std::optional<Loc> get(const Id16& id) const;
  // The pack of a number taken from a Loc of this index; none when the pack
  // table no longer holds it (the index was cleared since).
  std::optional<PackInfo> pack(uint32_t number) const;
  size_t pack_count() const;
  // Records of the table plus entries of the delta: a blob in both counts
  // twice. For progress totals and to tell whether the index holds anything.
  uint64_t blob_count() const;
  // Calls `visit` once for every indexed blob, with the delta's location
  // where both hold it. It runs under the index's read locks and must not
  // change the index.
  void each(const std::function<void(const Id16&, const Loc&)>& visit) const;

  // Records a pack and its blobs. With `replace` false what the index holds
  // stays; with true the pack's tier and the blobs' locations are brought up
  // to the given ones. Not durable until `commit`. After a failure, adding
  // the same pack again completes it.
  Result<void> add_pack(const SegmentPack& pack, bool replace);
  // Makes every add durable, then merges when the delta is large enough and
  // space is not short.
  Result<void> commit();
  // Writes a new `index.bin` holding the table and the delta, and empties the
  // delta. On failure the delta stays in force and `index.bin` is the old or
  // the complete new file.
  Result<void> merge() FL_EXCLUDES(delta_file_mu_, delta_mu_, table_mu_);
  // Gives back memory when idle: merges a delta of kMergeEntries or more
  // (unless space is short) and maps `index.bin` afresh.
  Result<void> shed();
  // Empties the index and removes its three files; `segments` stays.
  Result<void> clear() FL_EXCLUDES(packs_mu_, packs_file_mu_, delta_file_mu_, delta_mu_, table_mu_);
  // Takes over the files and pack table of `other`, an index in another
  // folder on the same volume whose delta is merged. `other` is left empty.
  Result<void> adopt(Index& other);

  // Set while the state folder's volume is short of space: merges wait.
  void set_low_space(bool on) { low_space_.store(on); }
  bool low_space() const { return low_space_.load(); }

 private:
  using DeltaMap = std::unordered_map<Id16, Loc, IdHash>;

  explicit Index(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path file(std::string_view name) const { return folder_ / name; }
  size_t delta_size() const FL_EXCLUDES(delta_mu_);
  Result<uint32_t> record_pack(const SegmentPack& pack, bool replace) FL_EXCLUDES(packs_mu_);
  Result<void> rewrite_tier(uint32_t number, pack::Tier tier) FL_REQUIRES(packs_mu_);
  Result<void> append_pack_record(const Id16& id, pack::Tier tier) FL_REQUIRES(packs_mu_);
  Result<void> record_entries(const SegmentPack& pack, uint32_t number, bool replace)
      FL_EXCLUDES(delta_file_mu_, delta_mu_, table_mu_);
  std::optional<Loc> find_locked(const Id16& id) const FL_REQUIRES_SHARED(delta_mu_, table_mu_);
  std::optional<Loc> find_mapped(const Id16& id) const FL_REQUIRES_SHARED(table_mu_);
  Result<void> write_merged(const std::vector<std::pair<Id16, Loc>>& sorted, int fd,
                            TableDirectory::Builder& directory) FL_EXCLUDES(table_mu_);
  // Puts a mapping of `index.bin` in force with its directory.
  void put_table(Mapping next, TableDirectory directory) FL_EXCLUDES(table_mu_);

  const std::filesystem::path folder_;

  mutable SharedMutex packs_mu_;
  PackTable packs_ FL_GUARDED_BY(packs_mu_);

  Mutex packs_file_mu_ FL_ACQUIRED_AFTER(packs_mu_);
  FileWriter packs_file_ FL_GUARDED_BY(packs_file_mu_);  // unbuffered; opened on first use

  Mutex delta_file_mu_ FL_ACQUIRED_AFTER(packs_file_mu_);
  FileWriter delta_file_ FL_GUARDED_BY(delta_file_mu_);  // 64 KiB buffer; opened on first use

  // Every lookup takes these two for reading: sharded so that lookups
  // from many threads do not queue on one reader count.
  mutable ShardedSharedMutex delta_mu_ FL_ACQUIRED_AFTER(delta_file_mu_);
  DeltaMap delta_ FL_GUARDED_BY(delta_mu_);

  mutable ShardedSharedMutex table_mu_ FL_ACQUIRED_AFTER(delta_mu_);
  Mapping table_ FL_GUARDED_BY(table_mu_);
  TableDirectory directory_ FL_GUARDED_BY(table_mu_);  // of table_; always replaced with it

  std::atomic<bool> low_space_{false};
};

}  // namespace ferrolune::index
