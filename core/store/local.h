// The local-folder store: a backup kept in a folder on this computer's disk,
// an external drive or any mounted volume.
//
// One file per object: the object of key K is the file root/K, the "/" of
// the key separating folders, made on demand (the root itself never is: a
// missing root means the drive is not there). An object is written to a
// sibling temporary (its last part's extension replaced by "tmp"), synced,
// renamed into place, and the folders that changed are synced, so a put that
// reported success survives a crash or power loss whole. A put that fails
// before the rename (a write error, a full disk, a pause) removes its
// temporary and leaves the old object untouched. A put that fails only at
// the final folder sync has already put the new object in place, where get
// and list see it, though a crash may still bring the old one back.
// Temporaries that a killed put left behind are removed once they are a day
// old (younger ones may belong to a put still running in another process):
// before the first put into their folder, and from every folder when asked
// (remove_stale_temporaries, which the prune does). Names ending in ".tmp"
// are never listed. With `discard_data`, hot and cold packs are stored as
// empty files (for trying the system out without the space). Below a root
// that only its owner may enter, folders and files are made private (0700,
// 0600); below any other root they take the umask's modes.
//
// A missing object fails with store::Refused 404, a missing root with the
// system's error under "the backup location {} isn't available", so callers
// can tell a lost object from an absent drive. A write or removal that the
// system refuses for permission or a read-only volume fails under "the
// backup location {} can't be written" with the system's text alone. Every
// other failure of the system names the file or folder it acted on.
//
// Thread-safe: every operation may run on any number of threads; the only
// state is the set of folders already cleared of stale temporaries, under
// its own lock. Two puts of one key at once, or of keys that differ only in
// their last extension, would share a temporary file; callers must not do
// that.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "base/thread_safety.h"
#include "core/store/store.h"

namespace ferrolune::store::local {

class LocalStore final : public Store {
 public:
  // Makes a folder's entries durable; tests pass one that watches.
  using FolderSync = std::function<Result<void>(const std::filesystem::path&)>;

  explicit LocalStore(std::filesystem::path root, bool discard_data = false,
                      FolderSync sync_folder = default_folder_sync());
  static FolderSync default_folder_sync();

  const std::filesystem::path& root() const { return root_; }
  bool discard_data() const { return discard_data_; }

  Result<void> put(std::string_view key, ByteView bytes, pack::Tier tier,
                   control::Control& control) override;
  Result<Bytes> get(std::string_view key) override;
  // get into a buffer kept from one get to the next, for large objects read
  // often (packs), so that their memory is not taken afresh each time.
  Result<void> get_into(std::string_view key, Bytes& into);
  Result<Bytes> get_range(std::string_view key, uint64_t offset, uint64_t length) override;
  Result<std::vector<ObjectInfo>> list(std::string_view prefix) override;
  Result<void> remove(std::string_view key) override;
  // From every folder: also those no later put goes into.
  void remove_stale_temporaries();

 private:
  Result<std::vector<std::filesystem::path>> make_folders(std::string_view key) const;
  Error read_failure(Error e, std::string_view key) const;
  void remove_stale_temporaries_once(const std::filesystem::path& folder) FL_EXCLUDES(swept_mutex_);
  Error unavailable(Error e) const;
  Error write_failure(Error e) const;
  bool root_is_folder() const;
  Result<void> walk(const std::filesystem::path& folder, const std::string& folder_key,
                    std::string_view prefix, std::vector<ObjectInfo>& out) const;

  const std::filesystem::path root_;
  const bool discard_data_;
  const FolderSync sync_folder_;

  Mutex swept_mutex_;
  std::set<std::filesystem::path> swept_ FL_GUARDED_BY(swept_mutex_);  // folders cleared of stale temporaries
};

// The store of the settings' kind "local": `root` is taken unchanged (not
// created, not resolved). Touches nothing on disk.
std::shared_ptr<Store> open(std::filesystem::path root, bool discard_data);

// Sweeps `store` of the stale temporaries of cut-short puts when it is a
// local folder; other stores put objects whole and leave none. Best effort.
void remove_stale_temporaries(Store& store);

}  // namespace ferrolune::store::local
