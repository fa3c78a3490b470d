// The pack cache: meta packs (the small packs that hold trees) kept whole in
// the state folder's `cache` folder, so that walking folders does not
// download them again.
//
// A cached pack is the file cache/{pack id as 32 hex digits}, holding the
// pack's bytes exactly as stored. It is written through a sibling temporary
// (the same name, a dot and 32 random hex digits), synced and renamed into
// place, so a reader never sees a file being written; the opener removes
// temporaries a crash left. The cache outlives the handle; files are found
// again by name. Cached copies are not trusted: the caller opens every
// record it reads (tag and content hash), and a copy that fails is dropped
// and fetched again.
//
// At most kOpenFiles files stay open, most recently used last, shared by
// reference: a handle dropped from the list (by capping, trimming or a new
// copy) stays usable by a thread that still holds it. A file deleted from
// the folder behind the cache's back is noticed by its link count at the
// next read. While the low-space flag is set, every write is followed by
// capping the folder at kMaxBytes, oldest files first.
//
// Thread-safety: every operation may run on any thread. The open list has
// one mutex, held only while the list is searched or changed, never during
// a read, a write or a listing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/thread_safety.h"
#include "platform/fd.h"

namespace ferrolune::repo {

// The cache file of a pack: {state folder}/cache/{pack id in hex}.
std::filesystem::path cached_pack_path(const std::filesystem::path& state_folder,
                                       const Id16& pack_id);

class PackCache {
 public:
  static constexpr size_t kOpenFiles = 8;
  static constexpr uint64_t kMaxBytes = 67'108'864;

  // `low_space` is the handle's flag, read at every write.
  PackCache(std::filesystem::path state_folder, const std::atomic<bool>& low_space);
  PackCache(const PackCache&) = delete;
  PackCache& operator=(const PackCache&) = delete;

  // `length` bytes from `offset` of the cached copy of a pack; fails when
  // there is none, it cannot be read or it ends early.
  Result<Bytes> read(const Id16& pack_id, uint64_t offset, uint64_t length);
  // Writes a pack into the cache; whatever happens, the pack's open handles
  // are dropped so the next read opens the new file.
  Result<void> put(const Id16& pack_id, ByteView bytes);
  // Drops the open handles of one pack.
  void close(const Id16& pack_id) FL_EXCLUDES(mutex_);
  // Drops them and deletes its file (a failure to delete is ignored).
  void drop(const Id16& pack_id);
  // Deletes every cached pack not in `keep`; temporaries and other names
  // stay. Gives the bytes on disk freed.
  uint64_t trim(const std::set<Id16>& keep);
  // Deletes the oldest files until the folder holds kMaxBytes or less.
  void cap();

  size_t open_files() const FL_EXCLUDES(mutex_);

 private:
  using Handle = std::shared_ptr<const platform::Fd>;
  struct Open {
    Id16 id;
    Handle fd;
  };

  // A listed handle of the pack that still names a file in the folder, or
  // one freshly opened and listed; none when the file cannot be opened.
  Handle handle(const Id16& pack_id) FL_EXCLUDES(mutex_);
  Handle listed(const Id16& pack_id) FL_EXCLUDES(mutex_);
  void close_all() FL_EXCLUDES(mutex_);

  const std::filesystem::path state_folder_;
  const std::filesystem::path folder_;
  const std::atomic<bool>& low_space_;
  mutable Mutex mutex_;
  std::vector<Open> open_ FL_GUARDED_BY(mutex_);  // most recently used last
};

}  // namespace ferrolune::repo
