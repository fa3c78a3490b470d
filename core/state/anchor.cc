#include "core/state/anchor.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include "base/state_names.h"
#include "core/state/keychain.h"
#include "platform/fd.h"
#include "platform/file_lock.h"

namespace ferrolune::anchor {
namespace fs = std::filesystem;

namespace {

// The lock is held for one read and write of the item; on a machine busy
// writing other things its sync can take seconds, so the wait is long.
constexpr auto kLockWait = std::chrono::seconds(60);

std::mutex& process_mutex() {
  static std::mutex m;
  return m;
}

// The file lock between processes, or an empty Fd when no other process can
// hold it either (no state folder, a lock file that doesn't open): the write
// then goes on under the process mutex alone. A lock another process keeps
// past the wait fails the write: writing around it would lose that
// process's note.
Result<platform::Fd> take_file_lock(const config::Home& home) {
  Result<fs::path> folder = config::app_support_dir(home);
  struct stat st {};
  if (!folder || ::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return platform::Fd{};
  auto lock = platform::lock_file_within(*folder / names::kAnchorLock, kLockWait);
  if (lock) return std::move(*lock);
  if (lock.error() == platform::LockMiss::Unopened) return platform::Fd{};
  return fail(Error::text(std::string(kAnchorLockBusy)));
}

}  // namespace

std::optional<std::string> KeychainAnchor::read(const fs::path& path) {
  Result<std::optional<keychain::KeyItem>> item = keychain::read(home_);
  if (!item || !*item) return std::nullopt;
  auto found = (*item)->anchors.find(path);
  if (found == (*item)->anchors.end()) return std::nullopt;
  return found->second;
}

Result<void> KeychainAnchor::write(const fs::path& path, std::optional<std::string> digest) {
  std::lock_guard held(process_mutex());
  // Closing the lock file lets the lock go: on every return, before the mutex.
  platform::Fd lock = FL_TRY(take_file_lock(home_));
  std::optional<keychain::KeyItem> item = FL_TRY(keychain::read(home_));
  if (!item) return fail("there's no key on this computer to hold a note to");
  auto found = item->anchors.find(path);
  if (digest) {
    if (found != item->anchors.end() && found->second == *digest) return {};
    item->anchors.insert_or_assign(path, std::move(*digest));
  } else {
    if (found == item->anchors.end()) return {};
    item->anchors.erase(found);
  }
  return keychain::write_item(*item, home_);
}

}  // namespace ferrolune::anchor
