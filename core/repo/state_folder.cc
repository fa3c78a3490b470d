#include "core/repo/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/state_names.h"
#include "platform/durable.h"
#include "platform/file_lock.h"
#include "platform/folders.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;
using platform::Fd;
using platform::allocated_bytes;
using platform::names_or_none;

namespace {

constexpr mode_t kGroupOrOther = 0077;

Error lock_failure(Error e) { return std::move(e).context("locking this backup"); }

// Entries that hold the user's own files: a local snapshot mounted for a
// pass, and the copy of the program kept for going back. Their modes are
// not ours to change.
bool keeps_own_modes(std::string_view name) {
  return name == names::kSnapshot || name == names::kPreviousVersion;
}

}  // namespace

Result<void> write_atomic(const fs::path& folder, std::string_view name, ByteView bytes) {
  return platform::replace_file(folder / name, folder / names::temporary_for(name),
                                platform::kPrivateFile,
                                [&](int fd) { return platform::write_all(fd, bytes); });
}

Result<void> write_private(const fs::path& file, ByteView bytes) {
  Fd fd(platform::disk().open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC,
                              platform::kPrivateFile));
  if (!fd.ok()) return fail_errno("open", file);
  return platform::write_all(fd.get(), bytes, file);
}

Result<void> make_private_folder(const fs::path& folder) {
  // A path the system cannot even examine (too long, a loop of links) is
  // left to mkdir to refuse, rather than thrown about.
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  fs::path parent = folder.parent_path();
  if (parent != folder) FL_CHECK(make_private_folder(parent));
  if (platform::disk().mkdir(folder.c_str(), platform::kPrivateFolder) == 0) {
    // Files synced inside a folder whose own name is lost are lost with it.
    return platform::sync_folder(parent.empty() ? fs::path(".") : parent);
  }
  if (errno != EEXIST) return fail_errno("mkdir", folder);
  return {};
}

Result<LockFile> lock(const fs::path& folder) {
  if (auto made = make_private_folder(folder); !made) return fail(lock_failure(made.error()));
  fs::path file = folder / names::kLock;
  Fd fd(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, platform::kPrivateFile));
  if (!fd.ok()) return fail(lock_failure(Error::os(errno, "open", file)));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(ForGood{ForGood::Reason::LockHeld});
    if (errno != EINTR) return fail(lock_failure(Error::os(errno, "flock", file)));
  }
  return LockFile(std::move(fd));
}

bool lock_held(const fs::path& folder) {
  return platform::held_by_another(folder / names::kLock);
}

void wait_until_unlocked(const fs::path& folder) {
  const fs::path file = folder / names::kLock;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return;
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

Result<uint64_t> reclaim_unopened(const fs::path& folder) {
  LockFile held = FL_TRY(lock(folder));
  return clear_cache_except(folder, {});
}

uint64_t clear_cache_except(const fs::path& folder, const std::set<Id16>& keep) {
  fs::path cache = folder / names::kCache;
  uint64_t freed = 0;
  for (const std::string& name : names_or_none(cache)) {
    std::optional<Id16> id = hex::decode_id(name);
    if (!id || keep.contains(*id)) continue;
    fs::path file = cache / name;
    uint64_t size = allocated_bytes(file);
    if (::unlink(file.c_str()) == 0) freed += size;
  }
  return freed;
}

void tighten_modes(const fs::path& folder) {
  (void)::chmod(folder.c_str(), platform::kPrivateFolder);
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
      (void)::chmod(entry.c_str(), platform::kPrivateFile);
    }
  }
}

bool is_object_name(std::string_view key) {
  size_t slash = key.rfind('/');
  std::string_view last = slash == std::string_view::npos ? key : key.substr(slash + 1);
  if (last.size() != 32) return false;
  for (char c : last) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace ferrolune::repo
