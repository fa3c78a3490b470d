// The state folder: this computer's own files beside the backup (the local
// index, the pack cache, notes), and the lock that keeps a second process
// out of it.
//
// Contract:
//   write_atomic   replaces folder/name whole through folder/name.tmp: the
//                  bytes are written and fully synced, renamed into place,
//                  and the folder is synced, so after success the new file
//                  survives a crash. A failure before the rename leaves the
//                  old file untouched and no temporary; a failure of the
//                  final folder sync leaves the new file in place, though a
//                  crash may still bring the old one back.
//   write_private  a plain write in place with mode 0600 for a new file; no
//                  temporary and no sync, so a crash may leave it short.
//   lock           an exclusive, non-blocking flock on folder/repo.lock; a
//                  holder elsewhere gives repo::ForGood (LockHeld) at once.
//                  The lock lasts while the returned LockFile lives.
//   lock_held, wait_until_unlocked  for one that waits its turn: whether
//                  the lock is held now, and a wait until it is let go.
//   tighten_modes  folders to 0700 and files open to group or others to
//                  0600, leaving local snapshots and kept versions alone.
// Sizes on disk are allocated 512-byte blocks, never apparent lengths.
//
// Thread-safety: the functions keep no state of their own. Two writers of
// one file must serialise themselves, since they would share its temporary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/store/store.h"
#include "platform/clock.h"
#include "platform/fd.h"

namespace ferrolune::repo {

// The held lock on a state folder; dropping it lets the folder go.
class LockFile {
 public:
  explicit LockFile(platform::Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  platform::Fd fd_;
};

Result<void> write_atomic(const std::filesystem::path& folder, std::string_view name,
                          ByteView bytes);
Result<void> write_private(const std::filesystem::path& file, ByteView bytes);

// Makes the folder and any missing parents, each new one with mode 0700
// and synced into its parent, so that what is later synced inside lasts.
Result<void> make_private_folder(const std::filesystem::path& folder);

Result<LockFile> lock(const std::filesystem::path& folder);
// Whether another process holds the lock now; only looks, so it never
// makes another's `lock` fail (platform::held_by_another).
bool lock_held(const std::filesystem::path& folder);
// Returns once no process holds the lock: a blocking lock taken and let go
// at once. Another process may take it before the caller does.
void wait_until_unlocked(const std::filesystem::path& folder);

// Empties the pack cache without opening the backup: takes the lock, clears
// the cache and lets the lock go. No key is needed.
Result<uint64_t> reclaim_unopened(const std::filesystem::path& folder);
// Deletes every pack file of folder/cache (named by 32 hex digits) whose id
// is not in `keep`; gives the bytes on disk that deletions freed. Anything
// else in the cache is left alone; nothing here fails.
uint64_t clear_cache_except(const std::filesystem::path& folder, const std::set<Id16>& keep);

void tighten_modes(const std::filesystem::path& folder);

// The key's last part (after its last "/") is exactly 32 of 0-9 and a-f.
bool is_object_name(std::string_view key);

}  // namespace ferrolune::repo
