/*
 * Works out the paths of the state folder from a home folder and guards the writing of config.json
 * in it. The path functions build on one another, so a missing home fails in `home_dir` and passes
 * up through them. `write_atomic` takes a SettingsWriteLock itself; when its thread already holds
 * one, that only raises the count in `held_here`, which the locks of a thread share.
 * `is_in_app_support` compares paths after `resolve_existing`, which also copes with paths that
 * don't exist yet.
 */
#include "core/state/state_folder.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/state_names.h"
#include "core/repo/hooks.h"
#include "core/repo/notes.h"
#include "core/repo/state_folder.h"
#include "core/state/anchor.h"
#include "core/state/path_compare.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/file_lock.h"
#include "platform/user.h"

namespace ferrolune::config {
namespace fs = std::filesystem;

namespace {

// The lock is held for one write and sync of config.json; on a machine busy
// writing other things that sync can take seconds, so the wait is long.
constexpr std::chrono::milliseconds kLockWait{60'000};

std::optional<fs::path> real_path_of(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

fs::path joined(const std::vector<std::string_view>& parts) {
  fs::path out;
  for (std::string_view part : parts) out /= fs::path(part);
  return out;
}

// The settings lock files this thread holds, with how many holders each.
thread_local std::map<std::string, int> held_here;

}  // namespace

Result<SettingsWriteLock> SettingsWriteLock::take(const Home& home) {
  SettingsWriteLock lock;
  Result<fs::path> folder = app_support_dir(home);
  if (!folder) return lock;
  // The path is the key in `held_here`, so it's normalised: two spellings of one folder must find
  // the same entry, or a nested `take` would wait on its own thread's flock until the time ran
  // out.
  std::string file = (*folder / names::kSettingsLock).lexically_normal().string();
  if (auto held = held_here.find(file); held != held_here.end()) {
    // A nested holder gets no descriptor, so the outermost one has to be destroyed last; the flock
    // goes with it.
    ++held->second;
    lock.file_ = std::move(file);
    return lock;
  }
  if (!repo::make_private_folder(*folder)) return lock;
  auto fd = platform::lock_file_within(file, kLockWait);
  if (!fd) {
    if (fd.error() == platform::LockMiss::Unopened) return lock;
    return fail(Error::text(std::string(kSettingsLockBusy)));
  }
  lock.fd_ = std::move(*fd);
  held_here.emplace(file, 1);
  lock.file_ = std::move(file);
  return lock;
}

// std::exchange leaves the other's `file_` empty, so its destructor doesn't count down a holder
// that has moved here; a plain move wouldn't promise an empty string.
SettingsWriteLock::SettingsWriteLock(SettingsWriteLock&& other) noexcept
    : file_(std::exchange(other.file_, {})), fd_(std::move(other.fd_)) {}

// Has to run on the thread that called `take`, since the count is in that thread's map. `fd_` is
// destroyed after this body, so the outermost holder's entry is gone before its descriptor.
SettingsWriteLock::~SettingsWriteLock() {
  if (file_.empty()) return;
  auto held = held_here.find(file_);
  if (--held->second == 0) held_here.erase(held);
}

Home real_home() { return platform::home_folder(); }

Result<fs::path> home_dir(const Home& home) {
  if (!home) return fail(Error::text(std::string(kNoHome)));
  return *home;
}

Result<fs::path> app_support_dir(const Home& home) {
  return FL_TRY(home_dir(home)) / kStateFolder;
}

Result<fs::path> config_path(const Home& home) {
  return FL_TRY(app_support_dir(home)) / names::kSettings;
}

Result<fs::path> socket_path(const Home& home) {
  if (std::optional<std::string> hook = hooks::var_os("FERROLUNE_SOCKET")) return fs::path(*hook);
  return FL_TRY(app_support_dir(home)) / names::kControlSocket;
}

Result<void> mark_words_pending(const keys::Keys& keys, const Home& home) {
  fs::path folder = FL_TRY(app_support_dir(home));
  FL_CHECK(repo::make_private_folder(folder));
  anchor::KeychainAnchor anchor(home);
  return repo::write_anchored(folder, names::note::kWordsPending, keys, keys.fingerprint(), anchor);
}

bool words_pending(const keys::Keys& keys, const Home& home) {
  Result<fs::path> folder = app_support_dir(home);
  if (!folder) return false;
  anchor::KeychainAnchor anchor(home);
  return repo::read_anchored(*folder, names::note::kWordsPending, keys, anchor) ==
         keys.fingerprint();
}

Result<void> clear_words_pending(const Home& home) {
  fs::path folder = FL_TRY(app_support_dir(home));
  anchor::KeychainAnchor anchor(home);
  return repo::remove_anchored(folder, names::note::kWordsPending, anchor);
}

Result<void> write_atomic(ByteView bytes, const Home& home) {
  fs::path file = FL_TRY(config_path(home));
  fs::path folder = file.parent_path();
  FL_CHECK(repo::make_private_folder(folder));
  // Another process's writer truncating config.tmp under this one would
  // leave config.json torn.
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  // The mode is set on the open temporary: one left by an earlier write may
  // have another, and the rename carries it over to config.json.
  const fs::path temporary = folder / names::kSettingsTemporary;
  return platform::replace_file(file, temporary, platform::kPrivateFile, [&](int fd) {
    // Done before the first byte is written, so the new settings don't go into a file that still
    // has a wider mode.
    if (::fchmod(fd, platform::kPrivateFile) != 0) return Result<void>(fail_errno("fchmod", file));
    return platform::write_all(fd, bytes, temporary);
  });
}

fs::path resolve_existing(const fs::path& path) {
  std::vector<std::string_view> parts = components(path);
  std::vector<std::string_view> taken;  // the names taken off, last first
  // With only /a existing, /a/new/x fails twice while x and new are taken off; /a then resolves
  // and the names go back on in reverse, new before x. A relative path with no existing part
  // empties the list and comes back as given.
  while (!parts.empty()) {
    if (std::optional<fs::path> real = real_path_of(joined(parts))) {
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) *real /= fs::path(*it);
      return *real;
    }
    std::string_view last = parts.back();
    parts.pop_back();
    if (last == "/") break;
    if (last != "." && last != "..") taken.push_back(last);
  }
  return path;
}

bool is_in_app_support(const fs::path& path, const Home& home) {
  Result<fs::path> folder = app_support_dir(home);
  if (!folder) return false;
  // Both sides are resolved because a symbolic link on the way to just one of them would hide the
  // match.
  return path_starts_with(resolve_existing(path), resolve_existing(*folder));
}

// An endpoint of slashes alone ends up empty, where ends_with is false and the loop stops.
S3Config trim_endpoint(const S3Config& bucket) {
  S3Config out = bucket;
  while (out.endpoint.ends_with('/')) out.endpoint.pop_back();
  return out;
}

}  // namespace ferrolune::config
