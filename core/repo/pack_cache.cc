#include "core/repo/pack_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/hex.h"
#include "base/random.h"
#include "base/state_names.h"
#include "core/repo/state_folder.h"
#include "platform/durable.h"
#include "platform/folders.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;

namespace {

// The sibling a new copy is written to: the cache file's name with a fresh
// random extension, so that two writers of one pack never share it.
fs::path temporary_for(const fs::path& file) {
  fs::path t = file;
  t += "." + random::new_name();
  return t;
}

}  // namespace

fs::path cached_pack_path(const fs::path& state_folder, const Id16& pack_id) {
  return state_folder / names::kCache / hex::encode(pack_id);
}

PackCache::PackCache(fs::path state_folder, const std::atomic<bool>& low_space)
    : state_folder_(std::move(state_folder)),
      folder_(state_folder_ / names::kCache),
      low_space_(low_space) {}

PackCache::Handle PackCache::listed(const Id16& pack_id) {
  Handle fd;
  {
    MutexLock lock(mutex_);
    auto it = std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.id == pack_id; });
    if (it == open_.end()) return nullptr;
    Open found = std::move(*it);
    open_.erase(it);
    fd = found.fd;
    open_.push_back(std::move(found));
  }
  // Deleted from the folder meanwhile: the name may already hold nothing or
  // a newer copy, so this handle no longer speaks for the cache.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_nlink == 0) {
    close(pack_id);
    return nullptr;
  }
  return fd;
}

PackCache::Handle PackCache::handle(const Id16& pack_id) {
  if (Handle fd = listed(pack_id)) return fd;
  fs::path file = cached_pack_path(state_folder_, pack_id);
  auto opened = std::make_shared<platform::Fd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened->ok()) return nullptr;
  MutexLock lock(mutex_);
  std::erase_if(open_, [&](const Open& o) { return o.id == pack_id; });
  if (open_.size() >= kOpenFiles) open_.erase(open_.begin());
  open_.push_back({pack_id, opened});
  return opened;
}

Result<Bytes> PackCache::read(const Id16& pack_id, uint64_t offset, uint64_t length) {
  Handle fd = handle(pack_id);
  fs::path file = cached_pack_path(state_folder_, pack_id);
  if (!fd) return fail(Error::os(errno, "open", file));
  // The length comes from the local index, which nothing authenticates:
  // check it against the file before making room for it.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(Error::os(errno, "fstat", file));
  if (offset + length > static_cast<uint64_t>(st.st_size)) {
    return fail("the file ends before byte {} of {}", offset + length, file.string());
  }
  Bytes out(length);
  FL_CHECK(platform::read_exact_at(fd->get(), out, offset, file));
  return out;
}

Result<void> PackCache::put(const Id16& pack_id, ByteView bytes) {
  fs::path file = cached_pack_path(state_folder_, pack_id);
  auto written = platform::replace_file(file, temporary_for(file), platform::kPrivateFile,
                                        [&](int fd) { return platform::write_all(fd, bytes); });
  close(pack_id);
  if (low_space_.load()) cap();
  return written;
}

void PackCache::close(const Id16& pack_id) {
  MutexLock lock(mutex_);
  std::erase_if(open_, [&](const Open& o) { return o.id == pack_id; });
}

void PackCache::close_all() {
  MutexLock lock(mutex_);
  open_.clear();
}

void PackCache::drop(const Id16& pack_id) {
  close(pack_id);
  (void)::unlink(cached_pack_path(state_folder_, pack_id).c_str());  // gone is as good
}

uint64_t PackCache::trim(const std::set<Id16>& keep) {
  close_all();
  return clear_cache_except(state_folder_, keep);
}

void PackCache::cap() {
  close_all();
  auto names = platform::list_names(folder_);
  if (!names) return;
  struct Entry {
    // Seconds and nanoseconds apart: a time far ahead must not overflow.
    std::pair<int64_t, int64_t> modified;
    uint64_t length;
    fs::path path;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  for (const std::string& name : *names) {
    fs::path path = folder_ / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    entries.push_back({{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}, static_cast<uint64_t>(st.st_size),
                       std::move(path)});
    total += static_cast<uint64_t>(st.st_size);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (const Entry& e : entries) {
    if (total <= kMaxBytes) break;
    if (::unlink(e.path.c_str()) == 0) total -= e.length;
  }
}

size_t PackCache::open_files() const {
  MutexLock lock(mutex_);
  return open_.size();
}

}  // namespace ferrolune::repo
