/*
 * Does the file-system work for a private state folder: listing, writing, locking, measuring and
 * deleting entries. The writers and lock report failures to the caller, whereas clearing,
 * tightening and tree removal go through names_or_none, so an unreadable folder counts as empty
 * and they carry on with what they can reach. lock makes the folder first, and the LockFile it
 * gives must live as long as the guarded work, as in reclaim_unopened; clear_cache_except takes no
 * lock itself. Sizes and devices come from lstat, so a link is judged as a link.
 */
#include "core/state_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "core/error_kinds.h"
#include "core/hex.h"
#include "core/random.h"
#include "platform/durable.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;
using platform::Fd;

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kGroupOrOther = 0077;

std::vector<std::string> names_or_none(const fs::path& folder) {
  return list_names(folder).value_or(std::vector<std::string>{});
}

Error lock_failure(Error e) { return std::move(e).context("locking this backup"); }

// Entries that hold the user's own files: a local snapshot mounted for a
// pass, and the copy of the program kept for going back. Their modes are
// not ours to change.
bool keeps_own_modes(std::string_view name) {
  return name == "snapshot" || name == "previous-version";
}

}  // namespace

Result<std::vector<std::string>> list_names(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    return fail(Error::os(errno, "opendir").context(fmt::format("listing {}", folder.string())));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir gives null both at the end and on failure, and only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry && errno != 0) return fail_errno("readdir");
    if (!entry) return names;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// The temporary lies in the same folder as the target, so the rename stays within one file system
// and replaces the old file in one step. O_TRUNC lets a temporary left by an interrupted run be
// reused.
Result<void> write_atomic(const fs::path& folder, std::string_view name, ByteView bytes) {
  fs::path target = folder / name;
  fs::path temporary = folder / fmt::format("{}.tmp", name);
  Fd fd(::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, kPrivateFile));
  if (!fd.ok()) return fail_errno("open");
  FL_CHECK(platform::write_all(fd.get(), bytes));
  // The bytes must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  FL_CHECK(platform::sync_fd(fd.get()));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail_errno("rename");
  fd.close();
  // The rename changes the folder, so the folder is synced too for the new name to last.
  return platform::sync_folder(folder);
}

// Writes in place without a sync, unlike write_atomic, so an interruption can leave a partial
// file. The mode applies only when the file is created.
Result<void> write_private(const fs::path& file, ByteView bytes) {
  Fd fd(::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, kPrivateFile));
  if (!fd.ok()) return fail_errno("open");
  return platform::write_all(fd.get(), bytes);
}

// Makes missing parents first, by recursion that ends at an existing folder, an empty path or the
// root. Folders that already exist keep their modes.
Result<void> make_private_folder(const fs::path& folder) {
  // A path the system cannot even examine (too long, a loop of links) is
  // left to mkdir to refuse, rather than thrown about.
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  fs::path parent = folder.parent_path();
  if (parent != folder) FL_CHECK(make_private_folder(parent));
  // EEXIST is accepted because another process may have made the folder since the check above.
  if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return fail_errno("mkdir");
  return {};
}

Result<LockFile> lock(const fs::path& folder) {
  if (auto made = make_private_folder(folder); !made) return fail(lock_failure(made.error()));
  fs::path file = folder / kLockName;
  Fd fd(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, kPrivateFile));
  if (!fd.ok()) return fail(lock_failure(Error::os(errno, "open")));
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; only a call interrupted
  // by a signal is tried again.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(ForGood{ForGood::Reason::LockHeld});
    if (errno != EINTR) return fail(lock_failure(Error::os(errno, "flock")));
  }
  return LockFile(std::move(fd));
}

Result<uint64_t> reclaim_unopened(const fs::path& folder) {
  // `held` is otherwise unread, but it keeps the lock until the cache has been cleared.
  LockFile held = FL_TRY(lock(folder));
  return clear_cache_except(folder, {});
}

uint64_t clear_cache_except(const fs::path& folder, const std::set<Id16>& keep) {
  fs::path cache = folder / kCacheName;
  uint64_t freed = 0;
  for (const std::string& name : names_or_none(cache)) {
    // A name that doesn't decode as an id is left alone, as are the ids in `keep`.
    std::optional<Id16> id = hex::decode_id(name);
    if (!id || keep.contains(*id)) continue;
    fs::path file = cache / name;
    // Measured before the unlink, since afterwards there is no entry to ask; it counts only if the
    // unlink succeeds.
    uint64_t size = allocated_bytes(file);
    if (::unlink(file.c_str()) == 0) freed += size;
  }
  return freed;
}

// The folder's own mode is set before it is listed. Files change only when group or others have
// some access: 0644 & 0077 is 0044, so it becomes 0600, while 0400 stays.
void tighten_modes(const fs::path& folder) {
  (void)::chmod(folder.c_str(), kPrivateFolder);
  for (const std::string& name : names_or_none(folder)) {
    if (keeps_own_modes(name)) continue;
    fs::path entry = folder / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    // A link's own mode means nothing, and changing it would change its
    // target, which may lie anywhere.
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      tighten_modes(entry);
    } else if ((st.st_mode & kGroupOrOther) != 0) {
      (void)::chmod(entry.c_str(), kPrivateFile);
    }
  }
}

std::string random_name() { return hex::encode(random::new_id()); }

// Looks only at what follows the last '/', so a prefix doesn't matter; a key ending in '/' has an
// empty last part and fails. Upper-case digits fail too.
bool is_object_name(std::string_view key) {
  size_t slash = key.rfind('/');
  std::string_view last = slash == std::string_view::npos ? key : key.substr(slash + 1);
  if (last.size() != 32) return false;
  for (char c : last) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

uint64_t now_unix(const platform::Clock& clock) { return clock.unix_seconds(); }

std::vector<std::string> gone_from(const std::vector<store::ObjectInfo>& listing,
                                   const std::unordered_set<std::string>& seen) {
  // These views point into the keys of `listing`, which must stay unchanged while the set is used.
  std::unordered_set<std::string_view> listed;
  for (const store::ObjectInfo& info : listing) {
    size_t slash = info.key.rfind('/');
    listed.insert(std::string_view(info.key).substr(slash == std::string::npos ? 0 : slash + 1));
  }
  std::vector<std::string> gone;
  for (const std::string& name : seen) {
    if (!listed.contains(name)) gone.push_back(name);
  }
  return gone;
}

uint64_t allocated_bytes(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes. A sparse file can thus count less than its length.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

std::optional<dev_t> device_of(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// Stays on `device`: an entry on another one, such as a volume mounted inside the tree, is
// skipped, and the folders above it then stay because rmdir needs them empty. Links are unlinked,
// not followed.
void remove_tree(const fs::path& entry, dev_t device) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || st.st_dev != device) return;
  if (!S_ISDIR(st.st_mode)) {
    (void)::unlink(entry.c_str());
    return;
  }
  for (const std::string& name : names_or_none(entry)) {
    remove_tree(entry / name, device);
  }
  (void)::rmdir(entry.c_str());
}

}  // namespace ferrolune::repo
