// The state that every walk worker and uploader thread of one backup pass
// share, and what they do through it: storing each blob once into the pack
// being built for its tier (chunking.cc), and putting finished packs into
// storage and recording them in index segments (uploader.cc).
//
// Three pack slots fill during the walk: trees go to the meta slot (4 MiB
// packs), file chunks to the hot or the cold one (sizes from the config).
// A slot's pack is finished and sent to the uploaders as soon as it reaches
// its target; the channel holds one finished pack, so a worker that fills a
// pack while every uploader is busy and one pack already waits blocks there
// (with its slot's lock held: other writers of that tier wait too), which
// keeps the walk at most one pack ahead of the uploads. Only the sealing
// runs under a slot's lock: hashing and compressing come before it.
//
// A large file's chunks are cut, hashed and looked up in order by one thread
// at a time; only new chunks go out to the workers for compressing and
// sealing (chunking.cc).
//
// A blob is stored once per pass: the local index answers for blobs stored
// before (unless their pack is in the missing set, which a full pass fills
// with packs storage lost or that proved rotten), and 64 in-flight shards
// (by the blob id's first byte) hold the ids on their way to storage until
// an index segment naming their pack is written.
//
// Thread-safety: every field that changes has its own lock (one per slot, per
// shard, for the uploaded list, the pending batch and the error slot); the
// upload-failed flag is read without one. Locks are held for one insert,
// append or swap, except a slot's, which is also held while a full pack is
// finished and sent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fixed.h"
#include "base/thread_safety.h"
#include "core/backup/channel.h"
#include "core/backup/chunk_buffers.h"
#include "core/backup/config.h"
#include "core/backup/listing.h"
#include "core/backup/progress.h"
#include "core/control/control.h"
#include "core/pack/pack.h"
#include "core/pack/pack_buffers.h"
#include "core/repo/repo.h"
#include "core/repo/tree.h"
#include "platform/sleeper.h"

namespace ferrolune::backup {

inline constexpr uint64_t kMetaPackSize = 4'194'304;
inline constexpr size_t kShards = 64;
// Below this many free bytes on the state folder's volume, nothing is
// cloned or read from a local snapshot and the local index does not merge.
inline constexpr uint64_t kLowSpace = 2'147'483'648;
// A file left out by a rule is a problem worth a note above this size.
inline constexpr uint64_t kProblemSize = 1'073'741'824;

// A finished pack for the uploaders, or nothing: the stop message.
using Upload = std::optional<pack::FinishedPack>;
using Uploads = Channel<Upload>;

struct PackSlot {
  PackSlot(pack::Tier tier_, uint64_t target_) : tier(tier_), target(target_) {}
  Mutex mutex;
  std::optional<pack::PackBuilder> builder FL_GUARDED_BY(mutex);
  const pack::Tier tier;
  const uint64_t target;
};

struct InFlightShard {
  Mutex mutex;
  std::unordered_set<Id16, IdHash> ids FL_GUARDED_BY(mutex);
};

// What the pass hands the state besides its arguments.
struct RunSetup {
  // Index pack numbers whose blobs must be stored again (full passes only).
  std::unordered_set<uint32_t> missing_packs;
  // (repo::now_unix + the handle's clock correction) × 10^9, fixed at the
  // pass's start; file modification times are aged against it.
  uint64_t start_ns = 0;
  // Keeps the pass's lease fresh (cheap when nothing is due). The seam for
  // lease::Lease::keep, which the sharing work provides.
  std::function<void()> keep_lease = [] {};
  const platform::Sleeper* sleeper = &platform::system_sleeper();
};

// What a stored folder holds: its tree and the files and bytes beneath it.
struct FolderSummary {
  Id16 tree{};
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The files and bytes a node stands for: a folder's counts, 1 and its size
// for a file, nothing for a link.
std::pair<uint64_t, uint64_t> counts_of(const tree::Node& node);
// The same counts over a loaded tree.
FolderSummary tree_summary(const Id16& id, const tree::Tree& tree);

// What the entries of one folder share while they are judged (walk.cc).
struct FolderContext;

struct FileRead {
  std::vector<tree::ChunkRef> chunks;
  bool whole = false;  // size and both times were as expected after reading
  // The file's status when it was opened: the read goes no further than
  // the size it had then.
  listing::Stat opened;
  // Not whole, but the same file only grew while it was read: the chunks
  // are the whole file as it was when opened, if a second read of that
  // part agrees.
  bool grew = false;
  // The chunks this read stored that weren't stored before: what it added
  // to the pass's new bytes.
  std::vector<tree::ChunkRef> fresh;
};

// A file read from a copy that held still, with the copy's status.
struct StillRead {
  listing::Stat stat;
  FileRead read;
};

class Run {
 public:
  Run(repo::Repo& repo, const BackupConfig& config, control::Control& control, Progress& progress,
      Uploads::Sender queue, RunSetup setup);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Reads `open_path` (the file, or its frozen copy) into chunks, at most
  // the size it had when opened, choosing the slot by `expected` and
  // compression by `name_path`; `whole` says whether the file still had the
  // expected size and times afterwards.
  Result<FileRead> read_file(const std::filesystem::path& open_path,
                             const std::filesystem::path& name_path,
                             const listing::Stat& expected);
  // Whether a live read that found the file grown (`read.grew`) holds what
  // the file truly was when opened. Growing is no proof that nothing was
  // written in place ahead of the read, so the file's own history must
  // show it: `earlier`, the version the backup holds of it (the same file
  // id), is the start of what was read, chunk for chunk up to its last,
  // whose bytes are the same at that place now. Then `path` must still be
  // that file, at least as large, and its first `read.opened.size` bytes
  // cut into the same chunks again. The second read stores nothing; a read
  // that isn't `grew`, or has no such earlier version, costs none.
  Result<bool> only_grew(const std::filesystem::path& path, const FileRead& read,
                         const tree::Node* earlier);
  // Stores one blob unless it is stored or on its way already.
  Result<void> add_chunk(PackSlot& slot, const Id16& id, pack::BlobKind kind, ByteView bytes,
                         bool compress);
  // The slot a file's chunks go to: cold when storage has a cold tier and
  // the file is both old enough and large enough.
  PackSlot& slot_for(const listing::Stat& expected);
  // The folder walk (walk.cc): stores the folder's tree and gives its
  // summary; nothing when it could not be listed and had no earlier tree.
  Result<std::optional<FolderSummary>> dir(const std::filesystem::path& path,
                                           std::optional<Id16> base,
                                           std::optional<std::string> inside_excluded,
                                           bool marks_changed);
  Result<std::optional<tree::Node>> entry(const FolderContext& folder, const std::string& name,
                                          const listing::Stat& stat);
  // Reads a file that must be read, with the fallbacks for busy, changing
  // and unreadable files (fallbacks.cc); nothing leaves the entry out. What
  // it gives is counted in the files and bytes seen, and nothing else is.
  Result<std::optional<tree::Node>> read_entry(const std::filesystem::path& path,
                                               const std::string& name,
                                               const listing::Stat& stat,
                                               const tree::Node* base, bool busy,
                                               std::vector<tree::Xattr> xattrs);
  bool ctime_vouches(const std::filesystem::path& path, uint64_t device);
  // A reason that goes by marks takes out an entry the backup already holds
  // only where the person said such marks count: by its reason, or by a
  // path at or below the entry. Otherwise the entry stays and is listed as
  // kept despite its mark, so a mark that appears later never drops data
  // silently. `previous` is the earlier node when it is of the entry's kind.
  std::optional<std::string> honour_marks(const std::filesystem::path& path,
                                          std::optional<std::string> reason,
                                          const tree::Node* previous);
  // A file the rules leave out: counted, and put to the person when it is
  // waiting for their OK or large enough to matter.
  void note_left_out_file(const std::filesystem::path& path, uint64_t size,
                          const std::string& reason);

  // The pass's local snapshot, taken at most once; none when there is none.
  std::shared_ptr<consistent::View> take_view();

  // Writes the batch as one index segment, then lets its blobs' in-flight
  // marks go: from then on the local index answers for them.
  Result<void> flush_segment(std::vector<index::SegmentPack> batch);
  // Finishes a slot's pack, if it holds anything, and sends it.
  Result<void> finish_slot(PackSlot& slot);

  // The uploaders' side (uploader.cc).
  void upload_failed(Error error);
  bool failed() const { return upload_failed_.load(std::memory_order_acquire); }
  std::optional<Error> take_error();
  std::vector<index::SegmentPack> take_batch();
  std::vector<std::pair<Id16, pack::Tier>> uploaded() const { return uploaded_.copy(); }
  void give_back(Bytes&& pack_bytes) { buffers_.give_back(std::move(pack_bytes)); }
  const platform::Sleeper& sleeper() const { return *setup_.sleeper; }
  void keep_lease() const { setup_.keep_lease(); }

  repo::Repo& repo;
  const BackupConfig& config;
  control::Control& control;
  Progress& progress;
  PackSlot meta{pack::Tier::Meta, kMetaPackSize};
  PackSlot hot;
  PackSlot cold;

  // The change-time trust of each device, for the walk: the first device
  // asked, and the others behind a mutex.
  std::once_flag trust_once;
  std::pair<uint64_t, bool> trust_first{0, false};
  Locked<std::unordered_map<uint64_t, bool>> trust_by_device;

 private:
  friend void uploader(Uploads::Receiver receiving, Run& run);
  // The parts of the folder walk (walk.cc). A folder that can't be listed
  // keeps its earlier tree's summary, if it had one; a folder's nodes are
  // stored as its tree.
  std::optional<FolderSummary> unlisted(const std::filesystem::path& path,
                                        std::optional<Id16> base, const Error& error);
  Result<std::optional<FolderSummary>> store_folder(std::vector<tree::Node> nodes);
  // One entry of each kind. `base` is the earlier node under its name: for
  // a folder only one that was a folder. A link that can't be read keeps
  // its earlier node.
  std::optional<tree::Node> link_entry(const std::filesystem::path& path, const std::string& name,
                                       const listing::Stat& stat, const tree::Node* base);
  Result<std::optional<tree::Node>> folder_entry(const FolderContext& folder,
                                                 const std::string& name,
                                                 const listing::Stat& stat,
                                                 const tree::Node* base);
  Result<std::optional<tree::Node>> file_entry(const FolderContext& folder,
                                               const std::string& name,
                                               const listing::Stat& stat, const tree::Node* base);
  // The marks the earlier folder holds, when nothing about it changed since
  // and its device's change times can be trusted to say so; none otherwise,
  // and they are read from the folder.
  excludes::FolderAttributes marks_held(const std::filesystem::path& path,
                                        const listing::Stat& stat, const tree::Node* base,
                                        bool marks_changed);
  // A folder a rule leaves out, counted and listed; whether it must still be
  // walked for included paths inside it.
  bool left_out_folder(const std::filesystem::path& path, const std::string& reason,
                       const tree::Node* base);
  // Whether a pass over changed paths may keep the earlier folder whole.
  bool folder_unchanged(const FolderContext& folder, const std::filesystem::path& path,
                        const listing::Stat& stat, const tree::Node* base) const;
  // A file a rule leaves out: its earlier version stays only while the file
  // waits for the person's OK to its size.
  std::optional<tree::Node> ruled_out_file(const std::filesystem::path& path,
                                           const std::string& name, const listing::Stat& stat,
                                           const std::string& reason, const tree::Node* base);
  // Whether the earlier file is whole, unchanged by size and times, and
  // every chunk of it is stored where this pass may count on it.
  bool stored_whole(const tree::Node* base, const listing::Stat& stat) const;
  // The read fallbacks' copies that hold still (fallbacks.cc): the pass's
  // local snapshot's, or a clone. Nothing when there is no such copy or it
  // can't be read; a failure when the file can't be opened or the pass is
  // stopping.
  std::optional<Result<StillRead>> read_snapshot_copy(const std::filesystem::path& path,
                                                      const listing::Stat& stat);
  std::optional<Result<StillRead>> read_clone(const std::filesystem::path& path);
  std::optional<Result<StillRead>> still_read(Result<FileRead> read, const listing::Stat& frozen);
  // Chunks the open file from its current position, storing every chunk and
  // appending its reference to `into.chunks` (and to `into.fresh` when this
  // read stored it); stops after the chunk in hand when an upload failed or
  // the run was stopped. `path` is what a read failure names; `size`, the
  // size the file is expected to have, is as far as it reads and decides
  // whether its chunks are spread.
  Result<void> chunk_from(int fd, const std::filesystem::path& path, PackSlot& slot,
                          bool compress, FileRead& into, uint64_t size);
  // The chunks of one large file: cut, hashed and looked up here in order,
  // new ones compressed and sealed on whichever workers are free
  // (chunking.cc).
  template <class Read>
  Result<void> chunk_spread(std::span<uint8_t> window, Read& read, PackSlot& slot,
                            bool compress, FileRead& into);
  // What follows each stored chunk, in file order: its reference, and a stop
  // when an upload failed or the run was stopped.
  Result<void> after_chunk(const Id16& id, size_t len, bool fresh, FileRead& into);
  InFlightShard& shard_of(const Id16& id) { return shards_[id[0] & 0x3F]; }
  bool stored_already(const Id16& id) const;
  // Whether the blob is this caller's to store: neither stored before nor
  // on its way already. A claimed blob is then stored with store_claimed.
  bool claim(const Id16& id);
  Result<void> store_claimed(PackSlot& slot, const Id16& id, pack::BlobKind kind,
                             ByteView bytes, bool compress);
  bool setup_missing(uint32_t pack) const { return setup_.missing_packs.contains(pack); }
  void record_upload(const pack::FinishedPack& pack, pack::Tier tier);
  // The pack's segment record joins the batch; a full batch is handed back.
  std::optional<std::vector<index::SegmentPack>> add_to_batch(index::SegmentPack record);

  Uploads::Sender queue_;
  RunSetup setup_;
  pack::PackBuffers buffers_;
  // The windows files are read into for chunking, and copies of the new
  // chunks of large files on their way to the workers.
  ChunkBuffers windows_;
  pack::PackBuffers pieces_;
  std::atomic<size_t> spreading_{0};
  std::array<InFlightShard, kShards> shards_;
  std::once_flag view_once_;
  std::shared_ptr<consistent::View> view_;
  Locked<std::vector<std::pair<Id16, pack::Tier>>> uploaded_;
  // The packs waiting to go into one segment, and how many entries they hold.
  struct Batch {
    std::vector<index::SegmentPack> packs;
    size_t entries = 0;
  };
  Locked<Batch> batch_;
  Locked<std::optional<Error>> error_;
  std::atomic<bool> upload_failed_{false};
};

// One uploader thread's body: puts every pack it receives until the stop
// message or the end of the channel.
void uploader(Uploads::Receiver receiving, Run& run);

// Sets or clears the handle's low-space flag for `free` bytes; the one
// caller whose change flips it also holds the index's merges back (or lets
// them go again) and, when space became short, caps the pack cache.
void note_free_space(repo::Repo& repo, uint64_t free);

}  // namespace ferrolune::backup
