/*
 * Digests executables and tells whether another process runs given content. this_program digests
 * the own file once and keeps the result for the life of the process. runs_content goes through a
 * peer's /proc entry, takes the digest from a shared cache or works it out, and compares only
 * after checking that the process stayed the same.
 */
#include "update/this_program.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <tuple>

#include "base/locked.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "update/manifest.h"

namespace ferrolune::codesign {
namespace {

namespace fs = std::filesystem;

// The kernel's name for an executable that was replaced or removed.
constexpr std::string_view kDeleted = " (deleted)";
// More distinct programs than this asking the agent is unusual; the cache is
// emptied rather than grown without end.
constexpr size_t kMostCached = 64;

using FileKey = std::tuple<dev_t, ino_t, off_t, time_t, long>;

// Inode numbers are used again once a file is gone, so size and change time, to the nanosecond,
// are part of the key too.
FileKey key_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

Locked<std::map<FileKey, std::string>>& digests() {
  static Locked<std::map<FileKey, std::string>> cache;
  return cache;
}

std::optional<std::string> cached_digest(int fd, const fs::path& shown_as) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const FileKey key = key_of(st);
  // The digest is copied out under the lock, since another thread may clear the map right after.
  // Hashing happens between the two locked steps, so a slow read holds up nobody; if two threads
  // digest the same file, emplace keeps the first result.
  auto known = digests().read([&](const auto& cache) -> std::optional<std::string> {
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  });
  if (known) return known;
  auto digest = descriptor_digest(fd, shown_as);
  if (!digest) return std::nullopt;
  digests().update([&](auto& cache) {
    if (cache.size() >= kMostCached) cache.clear();
    cache.emplace(key, *digest);
  });
  return *digest;
}

// The file behind /proc/<pid>/exe now; none when it can't be read.
std::optional<std::pair<dev_t, ino_t>> executable_now(pid_t pid) {
  // stat follows the /proc link, so this gives the device and inode of the program's file, not of
  // the link.
  struct stat st {};
  const fs::path exe = fs::path("/proc") / std::to_string(pid) / "exe";
  if (::stat(exe.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

Program read_this_program() {
  Program own;
  std::error_code ec;
  std::string path = fs::read_symlink("/proc/self/exe", ec).string();
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  own.path = path;
  platform::Fd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!exe.ok()) return own;
  // When the file can't be read the digest stays empty, and runs_content answers false for an
  // empty digest.
  if (auto digest = descriptor_digest(exe.get(), own.path)) own.digest = std::move(*digest);
  return own;
}

}  // namespace

const Program& this_program() {
  static const Program own = read_this_program();
  return own;
}

bool runs_content(pid_t pid, std::string_view digest) {
  if (pid < 1 || digest.empty()) return false;
  // The order matters: pin, start time and open file come first, then the slow digest, then start
  // time and executable once more.
  auto pinned = platform::pin_process(pid);
  if (!pinned) return false;
  auto started = platform::start_time(pid);
  auto exe = platform::open_executable(pid);
  if (!started || !exe) return false;
  struct stat opened {};
  if (::fstat(exe->get(), &opened) != 0) return false;
  auto theirs = cached_digest(exe->get(), fs::path("/proc") / std::to_string(pid) / "exe");
  // Neither ended nor ran another program while its file was read.
  auto started_after = platform::start_time(pid);
  auto running_now = executable_now(pid);
  if (!theirs || !started_after || *started != *started_after || !running_now) return false;
  // Running another program in the same process keeps its pid and start time, so only the changed
  // file shows it.
  if (*running_now != std::pair{opened.st_dev, opened.st_ino}) return false;
  return platform::still_running(*pinned) && *theirs == digest;
}

}  // namespace ferrolune::codesign
