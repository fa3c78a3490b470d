// The handle on one open backup: the store, the key set, and this
// computer's state folder with its local index, notes and lock.
//
// A handle comes from `open` (an existing backup) or `init` (a new one) and
// lasts until the last reference goes; there is no closed state. Opening
// takes repo.lock first, so at most one handle per state folder exists at a
// time across processes; a second gets repo::ForGood (LockHeld) at once.
// The key set is taken over: the handle overwrites it with zeros when it
// ends, and every failed open or init does the same to the key set it was
// given. Dropping the handle releases the store reference, closes the local
// index and only then lets repo.lock go.
//
// Failures that retrying cannot mend are repo::ForGood: a key that does not
// open the backup (WrongKey; a `config` that no longer opens is damage, not
// a wrong key, when other objects open, config_object.h), a backup written
// by a newer program (NewerVersion), another process holding the folder
// (LockHeld). Everything else may be retried by the caller.
//
// Thread-safety: the handle is shared between threads by reference. Fixed
// fields are read freely; each mutable group has its own mutex, held only while
// its value and its note change and never across a storage call, with two
// exceptions. The work lock is held for reading for as long as a pass, restore,
// check or search runs (it is taken for writing only by tries). The
// seen-segments lock is held across a whole fold of storage's segments into the
// local index (sync_index with its accounting for segments that went,
// restate_index, and catch-ups that find nothing gone), listing packs and
// fetching each segment included, so that two folds never interleave their
// index commits nor mark a segment seen before its packs are in. Under it the
// vanished-segments, rotten-pack, unreadable and marker mutexes are taken
// briefly; the work lock is never waited for under it (an adoption only tries
// it, the work lock first). The high seq is held while the vanished segments
// and then the known snapshots change.
//
// Lock order: the work lock, then the seen-segments lock, then the local
// index's own locks (index.h, where clang holds their order); the high seq
// before the vanished segments and the known snapshots. The groups here
// are Locked<T>, which take their mutex inside their own calls, so clang
// sees none of these orders: they are kept by hand, as written here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/locked.h"
#include "base/thread_safety.h"
#include "base/state_names.h"
#include "core/crypto/keys.h"
#include "core/index/index.h"
#include "core/index/seen_segments.h"
#include "core/repo/blobs.h"
#include "core/repo/markers.h"
#include "core/repo/notes.h"
#include "core/repo/pack_cache.h"
#include "core/repo/repo_records.h"
#include "core/repo/side_index.h"
#include "core/repo/snapshot.h"
#include "core/repo/state_folder.h"
#include "core/repo/trust.h"
#include "core/repo/unreadable.h"
#include "core/store/store.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/sleeper.h"

namespace ferrolune::lease {
class Lease;
enum class Work : uint8_t;
}  // namespace ferrolune::lease

namespace ferrolune::repo {

// A backup pass's lease and its read hold on the work lock (lease.h).
struct BackupHold;

// The repository's own notes in the state folder.
namespace note = names::note;

// This machine's id as 32 lower-case hex digits; the empty text when it
// cannot be read or is not 16 bytes of hex, so that nothing is compared.
std::string host_id(const std::filesystem::path& file = platform::kMachineIdFile);

namespace detail {
// What the notes said when the backup was opened.
struct Remembered;
}  // namespace detail

class Repo {
 public:
  using Ref = std::shared_ptr<Repo>;

  // Reads this machine's id, then open_on.
  static Result<Ref> open(std::shared_ptr<store::Store> store, keys::Keys keys,
                          std::filesystem::path state_folder,
                          const platform::Clock& clock = platform::system_clock());
  // Takes repo.lock, then opens the backup as the machine `host_id`.
  static Result<Ref> open_on(std::shared_ptr<store::Store> store, keys::Keys keys,
                             std::filesystem::path state_folder, std::string host_id,
                             const platform::Clock& clock = platform::system_clock());
  // Creates a backup in an empty store and opens it. A creation that fails
  // after `config` was written removes it again when it is this key set's.
  static Result<Ref> init(std::shared_ptr<store::Store> store, keys::Keys keys,
                          std::filesystem::path state_folder,
                          const platform::Clock& clock = platform::system_clock());
  // Takes back a creation by `keys` in `store` (a set-up that failed after
  // it): removes `config` while it is still the one that key set sealed, and
  // leaves any other backup as it is. Best effort: a removal that fails
  // leaves the empty backup, whose creation a new set-up refuses.
  static void take_back_init(store::Store& store, const keys::Keys& keys);

  Repo(const Repo&) = delete;
  Repo& operator=(const Repo&) = delete;

  const std::string& computer_id() const { return computer_id_; }
  const std::filesystem::path& state_folder() const { return state_folder_; }
  const std::shared_ptr<store::Store>& store() const { return store_; }
  const keys::Keys& keys() const { return keys_; }
  const std::shared_ptr<index::Index>& index() const { return index_; }
  const keys::GearTable& gear_table() const { return *gear_table_; }
  // Fixed once the backup is open; read without a lock.
  const FormerComputers& former_computers() const { return former_computers_; }
  uint64_t high_seq() const;
  uint64_t high_seq_at_open() const { return high_seq_at_open_; }
  std::set<std::string> known_snapshots() const;
  std::set<std::string> vanished_segments() const;
  std::set<Id16> rotten_packs() const;
  // Guards no data but the right to work on the backup: a backup pass,
  // restore, check and search hold it for reading (ReaderLock), replacing
  // the local index and a prune's start take it for writing (WriterLock,
  // after a try). Work that must run under it says so with
  // FL_REQUIRES_SHARED(repo.work_lock()), which clang holds its callers to.
  SharedMutex& work_lock() const FL_RETURN_CAPABILITY(work_lock_) { return work_lock_; }
  // Whether the work lock could be had for writing just now: tried without
  // waiting and let go at once, only to learn that no reader holds it.
  bool work_lock_free() const FL_EXCLUDES(work_lock_);

  // Forgets what the state folder remembered of storage (the high seq, the
  // vanished segments, the known snapshots, in memory and in their notes), so
  // that the next listing of storage becomes the new memory. The opener calls
  // it when the folder came from another Mac. Stops at the first note it
  // cannot remove; what it cleared before that stays cleared.
  Result<void> trust_storage();
  // Brings the local index in line with the index segments in storage; the
  // opener calls it last. When a segment this computer had seen is gone, the
  // loss is accounted for and the index starts afresh from what is listed.
  Result<void> sync_index();

  // ---- Snapshots, their markers, and storage trust ----
  // (repo_snapshots.cc, forget.cc, trust.cc)
  //
  // None of these holds a lock of the handle across a storage call. The
  // notes high-seq, known-snapshots and unsettled-snapshot are written best
  // effort: a failed write never fails the operation.

  // Every readable snapshot in storage, sorted by seq (stable: equal numbers
  // keep key order). With `use_cache`, snapshots the last listing read are
  // not fetched again. Objects that do not open, do not read or name another
  // id are left out and given by unreadable_snapshots(); one deleted since
  // the listing is left out silently.
  Result<std::vector<Snapshot>> snapshots(bool use_cache);
  // What the last listing read, sorted as snapshots() sorts; asks storage
  // nothing.
  std::vector<Snapshot> cached_snapshots() const;
  // Writes the snapshot object; fails before writing anything when the
  // backup is no longer where it was.
  Result<void> save_named(const Snapshot& snapshot);
  // The unsettled-snapshot note, kept from just before a save until the save
  // is known to have landed, so that a crash in between is settled later.
  void expect_snapshot(const Snapshot& snapshot);
  void snapshot_settled();
  std::optional<std::pair<std::string, uint64_t>> unsettled() const;
  // The noted snapshot is known not to be in storage.
  void snapshot_absent(const std::string& id, uint64_t seq);
  // The newest of `list` (sorted as listed) that this computer saved, else
  // the newest of any computer; none for an empty list.
  std::optional<Snapshot> latest_of(std::vector<Snapshot> list) const;
  // Whether storage still holds this backup (its `config` object).
  Result<void> still_there();
  // This boot session's text and whole seconds since boot; none when either
  // cannot be read.
  std::optional<std::pair<std::string, uint64_t>> uptime() const;
  void raise_high_seq(uint64_t seq);
  // Lowers the high seq by one only when it equals `seq`.
  void lower_high_seq(uint64_t seq);
  // Storage keys under "snapshots/" that the latest listing could not read.
  std::vector<std::string> unreadable_snapshots() const;

  // Takes back a snapshot this computer saved: leaves its marker, then
  // deletes it and forgets it.
  Result<void> take_back_snapshot(const Snapshot& snapshot);
  // Leaves a prune's marker; the prune deletes nothing unless this succeeds.
  Result<void> leave_prune_note(const PruneNote& note);
  // The markers of `listed`, in order, each fetched once per handle; markers
  // storage no longer has are left out.
  Result<std::vector<Marker>> read_markers(const std::vector<store::ObjectInfo>& listed);
  // Removes the ids from this computer's record of seen snapshots.
  void forget_snapshots(const std::vector<std::string>& ids);
  // The prune's check before each deletion: nothing to go on, or the error
  // to stop with.
  using Recheck = std::function<Result<void>()>;
  // The prune's deletion of snapshots: recheck, delete, count, for each id
  // in order; stops at the first failure. `removed` advances once per
  // snapshot actually deleted. The ids are forgotten locally all the same.
  Result<void> forget_named(const std::vector<std::string>& ids, const Recheck& recheck,
                            std::atomic<uint64_t>& removed);

  Seen seen() const;
  // Storage as `listing` shows it against what was seen, nothing allowed for.
  std::optional<std::string> rollback(const std::vector<Snapshot>& listing) const;
  // Only the sequence-number test.
  std::optional<std::string> behind(const std::vector<Snapshot>& listing) const;
  // Vanished segment names in ascending byte order.
  std::vector<std::string> vanished() const;
  // Removes the note of the prune's last retention judgment, and that of a
  // prune held back for this computer's clock.
  Result<void> trust_clock();
  // Whether a prune was held back for this computer's clock, and nothing
  // has vouched for the clock since.
  bool retention_held() const;
  // What the markers read by this handle explain.
  std::map<std::string, uint64_t> taken_back() const;
  std::set<std::string> pruned() const;

 private:
  Repo(LockFile lock, std::shared_ptr<store::Store> store, keys::Keys keys,
       std::filesystem::path state_folder, detail::Remembered remembered,
       std::unique_ptr<keys::GearTable> gear_table, std::shared_ptr<index::Index> index,
       index::SeenSegments seen);

  // The opener: every step after the lock. On failure the key set and the
  // lock stay with the caller.
  static Result<Ref> open_locked(std::shared_ptr<store::Store> store, keys::Keys& keys,
                                 const std::filesystem::path& state_folder, LockFile& lock,
                                 const std::string& host_id, const platform::Clock& clock);
  // The last steps, once the handle is built.
  Result<void> finish_opening(bool copied);

  // Declared first so that it goes last: the index writes out what it holds
  // when it closes, and must do so while the folder is still ours.
  LockFile lock_;
  const std::filesystem::path state_folder_;
  std::shared_ptr<store::Store> store_;
  keys::Keys keys_;
  const std::string computer_id_;
  const FormerComputers former_computers_;
  const std::unique_ptr<keys::GearTable> gear_table_;
  const std::shared_ptr<index::Index> index_;
  const uint64_t high_seq_at_open_;

  mutable SharedMutex work_lock_;
  // Held across a whole fold, storage calls included (see Thread-safety).
  Locked<index::SeenSegments> seen_;
  Locked<uint64_t> high_seq_;
  Locked<std::set<std::string>> known_snapshots_;
  Locked<std::set<std::string>> vanished_segments_;
  Locked<std::set<Id16>> rotten_;
  Locked<std::optional<Copied>> copied_;

  // ---- Snapshots, their markers, and storage trust ----
  // Rewrites the note known-snapshots; the caller holds its mutex.
  void save_known(const std::set<std::string>& known);
  // Adds listed or saved ids to the known set unless something was
  // forgotten since `generation` was read.
  void add_known(uint64_t generation, const std::vector<std::string>& ids);
  // What the markers say went, once the listing looks behind what was seen.
  Result<void> explain_with_markers(const std::vector<store::ObjectInfo>& markers,
                                    const std::vector<Snapshot>& listed);

  // Advanced, under the known snapshots' mutex, whenever names are forgotten
  // or storage is trusted anew, so that a listing or save that began before
  // does not add back what was forgotten meanwhile.
  std::atomic<uint64_t> snapshot_generation_{0};
  Locked<std::map<std::string, uint64_t>> taken_back_;  // id to seq
  Locked<std::set<std::string>> pruned_;
  Locked<std::map<std::string, Marker>> markers_;  // by marker key; only grows
  Locked<std::map<std::string, Snapshot>> snapshot_cache_;  // by name
  Locked<std::set<std::string>> unreadable_snapshots_;      // full keys

  // ---- Reading blobs back, the pack cache, unreadable packs, index segments.
  // The refresh rule times refreshes on the monotonic clock of the clock
  // the handle was opened with, which must outlive the handle.
 public:
  // Blobs and trees (blobs.h). The `index` variants read through the index
  // given, without retry; the others read through the handle's own index
  // and try once more after a refresh, marking rotten packs in memory.
  Result<std::vector<store::ObjectInfo>> list_packs();
  Read<Bytes> fetch_blob(const index::Index& index, const Id16& blob_id);
  Read<Bytes> read_cached_blob(const Id16& pack_id, const Id16& blob_id, uint32_t offset,
                               uint32_t length);
  Read<Bytes> open_blob_at(ByteView pack, const Id16& pack_id, const Id16& blob_id,
                           uint32_t offset, uint32_t length);
  Result<Bytes> load_blob(const Id16& blob_id);
  Result<std::vector<LoadFailure>> load_blobs(std::span<const Id16> blob_ids, const Check& check,
                                              const Sink& sink);
  Result<std::vector<LoadFailure>> group_by_pack(const index::Index& index,
                                                 std::span<const Id16> blob_ids,
                                                 const Check& check, const Sink& sink);
  Result<tree::Tree> load_tree(const Id16& tree_id);
  Result<tree::Tree> load_tree_by(const index::Index& index, const Id16& tree_id);
  Result<std::optional<tree::Tree>> tree_that_opens(const index::Index& index,
                                                    const Id16& tree_id);
  Result<TreeOrFault> tree_or_fault(const index::Index& index, const Id16& tree_id);

  // The pack cache (pack_cache.h).
  Result<void> cache_pack(const Id16& pack_id, ByteView bytes);
  void drop_cached_pack(const Id16& pack_id);
  uint64_t trim_cache(const std::set<Id16>& keep);
  void cap_cache();
  // Set while the state folder's volume is short of space: every pack
  // written into the cache is then followed by capping it.
  bool low_space() const { return low_space_.load(); }
  void set_low_space(bool on) { low_space_.store(on); }
  // Sets the flag and gives what it was, so that of several threads that
  // see the same change exactly one acts on it.
  bool swap_low_space(bool on) { return low_space_.exchange(on); }
  // Free bytes on the state folder's volume; the largest value when the
  // system cannot tell.
  uint64_t free_bytes() const;

  // Unreadable packs and objects (unreadable.h). add_rotten and
  // clear_rotten write the note rotten-packs, best effort; readers mark
  // packs in memory only, and those reach the note with the next write.
  void add_rotten(std::span<const Id16> pack_ids);
  bool is_rotten(const Id16& pack_id) const;
  void clear_rotten(const Id16& pack_id);
  // Brings the local index up to date with storage, at most once a minute
  // unless the rotten set grew.
  Result<void> refresh_index();
  // Storage keys of listed index segments and snapshots that did not open,
  // ascending.
  std::vector<std::string> unreadable() const;
  // The segment keys alone: snapshot keys belong to the snapshot listing.
  void add_unreadable(std::string key);
  void clear_unreadable();

  // Index segments (segments.h). A segment storage does not take is held
  // in the state folder, to go out before the next pass.
  Result<void> write_segment(std::span<const index::SegmentPack> packs);
  Result<void> put_segment(const std::string& name, std::span<const index::SegmentPack> packs);
  Result<Bytes> seal_segment(std::span<const index::SegmentPack> packs) const;
  Result<void> hold_segment(const std::string& name, std::span<const index::SegmentPack> packs);
  Result<void> send_held_segments();

  // Every listed segment read again; its places replace what the index
  // holds (repo_catch_up.cc).
  Result<void> restate_index();
  // When some segment did not open: every listed pack's own entry table,
  // read from its tail, added without replacing, rotten packs last; a
  // blob an earlier fill placed in a pack now rotten moves to a readable
  // pack that holds it (rebuild.cc).
  Result<void> fill_from_packs(index::Index& index, const Check& check);

 private:
  BlobReader reader() { return BlobReader(keys_, *store_, cache_); }
  Retry retry();
  // Writes the note rotten-packs from `rotten`; called with its mutex held.
  void save_rotten(const std::set<Id16>& rotten);

  std::atomic<bool> low_space_{false};
  PackCache cache_{state_folder_, low_space_};
  Locked<std::set<std::string>> unreadable_;
  RefreshRule refresh_{platform::system_clock()};

  // ---- Sharing the backup: leases, catching up, computers and copies ----
  // (lease.cc, repo_catch_up.cc, rebuild.cc, copies.cc)
 public:
  // The clock the backup was opened with: lease times, waiting deadlines.
  const platform::Clock& clock() const { return *clock_; }
  // What waits for locks and for a prune to end sleep on; tests pass one
  // that moves a fake clock.
  void use_sleeper(const platform::Sleeper& sleeper) { sleeper_ = &sleeper; }

  // Whether a snapshot is this computer's: saved under its id, by a former
  // computer up to the time it became former, or by the copied-from
  // computer.
  bool is_own(const Snapshot& snapshot) const;
  // The newest snapshot of `list` saved under this computer's id; until there
  // is one, the newest of a computer it took over (a recovery adopts the
  // computer recovered from). None when neither holds.
  std::optional<Snapshot> newest_own(const std::vector<Snapshot>& list) const;
  // The copied-from record while it is held and not accepted.
  std::optional<Copied> copied() const;
  // Marks the held record accepted and writes the note; nothing to do is
  // success. The record stays accepted in memory when the write fails.
  Result<void> accept_copy();
  // Records a state folder restored from an older copy when storage holds a
  // newer snapshot of this computer than the folder saw; true when it did.
  bool notice_restored(const std::vector<Snapshot>& listing);
  // Makes the owners of `listing` former computers and gives this folder a
  // new computer id; both take effect at the next opening.
  Result<void> take_over(const std::vector<Snapshot>& listing);

  // Catching up with storage (repo_catch_up.cc, rebuild.cc). Checks are called
  // while waiting and once per segment and pack read, so that a stopped job
  // ends the work with its own failure. The work lock is taken for writing
  // only by non-blocking tries: a holder for reading is never interrupted.

  // Folds segments storage lists and this computer has not seen; after a
  // loss, accounts for what went and adopts a rebuilt index, waiting up to
  // kCatchUpWait for readers of the backup to let go (control::Busy then).
  Result<void> catch_up_with(const Check& check);
  // The same, but control::Busy at once wherever it would wait.
  Result<void> catch_up_for_prune(const Check& check);
  // Reads the listed segments (all, or those not in `seen`) into `index`
  // and their names into `seen`; the caller holds whatever guards `seen`.
  Result<void> fold_listed(index::Index& index, const std::vector<store::ObjectInfo>& listed,
                           index::SeenSegments& seen, bool read_all, const Check& check);
  // Records the gone segments no prune note explains as vanished.
  Result<void> account_for(const std::vector<std::string>& gone);
  Result<SideIndex> side_index();
  // The whole index rebuilt from storage in a side index, merged.
  Result<SideIndex> rebuild_index(const Check& check);
  // Puts the side index in place of the local one, trying the work lock and
  // the seen lock until `deadline` on the monotonic clock.
  Result<void> adopt_side_index(SideIndex& side, std::chrono::nanoseconds deadline);
  // Whether some segment this computer has seen is gone from storage.
  Result<bool> compacted_since();
  // Before a backup pass: waits out a running prune, takes a backup lease,
  // sends held segments, catches up and holds the work lock for reading.
  Result<BackupHold> hold_for_backup(control::Control& control);
  // Set while a prune runs on this handle; the prune sets it by exchange.
  std::atomic<bool>& prune_running() { return prune_running_; }

 private:
  struct Waiting {
    std::chrono::nanoseconds deadline;  // on the monotonic clock
    std::chrono::nanoseconds step;
  };
  Result<std::vector<store::ObjectInfo>> list_segments();
  bool any_unreadable_segment() const;
  Result<void> catch_up(const Check& check, std::optional<Waiting> waiting);
  // Tries `attempt` until it succeeds: between tries calls `check` (when
  // given), gives control::Busy without waiting or at the deadline, sleeps.
  Result<void> wait_for(const std::function<bool()>& attempt, const Check* check,
                        std::optional<Waiting> waiting);
  Result<void> adopt(SideIndex& side, const Check* check, std::optional<Waiting> waiting);
  // The side index and its seen list in place of the handle's; `seen` is
  // the handle's list, its lock held, and the work lock is held for writing.
  Result<void> adopt_into(index::SeenSegments& seen, SideIndex& side) FL_REQUIRES(work_lock_);

  const platform::Clock* clock_ = &platform::system_clock();
  const platform::Sleeper* sleeper_ = &platform::system_sleeper();
  std::atomic<bool> prune_running_{false};
};

// The segment writer a prune hands to the code that builds a new index:
// holds the segment, and puts it at once only when holding fails.
Result<void> hold_or_put_segment(Repo& repo, const std::string& name,
                                 std::span<const index::SegmentPack> packs);

}  // namespace ferrolune::repo
