#include "core/store/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "platform/durable.h"
#include "platform/fd.h"

namespace ferrolune::store::local {
namespace fs = std::filesystem;
using platform::Fd;
using platform::write_all;

namespace {

constexpr size_t kPiece = 65'536;                 // pacing and pausing act at this grain
constexpr mode_t kFolderMode = 0777;              // the umask applies
constexpr mode_t kFileMode = 0666;

// The object's sibling that it is written through: the extension of the last
// part replaced by "tmp", or ".tmp" appended when there is none (a leading
// dot alone does not start one).
fs::path temporary_path(const fs::path& object) {
  std::string name = object.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return object.parent_path() / (name + ".tmp");
  return object.parent_path() / (name.substr(0, dot) + ".tmp");
}

// Keys name files below the root; one that would reach outside it (absolute,
// or climbing with "..") is refused rather than followed.
Result<void> check_key(std::string_view key) {
  bool climbs = false;
  for (size_t start = 0; start <= key.size();) {
    size_t end = std::min(key.find('/', start), key.size());
    climbs = climbs || key.substr(start, end - start) == "..";
    start = end + 1;
  }
  if (key.starts_with('/') || climbs) {
    return fail("the key {} would lead outside the backup location", key);
  }
  return {};
}

bool is_discarded_pack(std::string_view key) {
  return key.starts_with("packs/hot/") || key.starts_with("packs/cold/");
}

Error past_end(std::string_view key) {
  return Error::of(Refused{416, fmt::format("reading {}: past the end of the object", key)});
}

}  // namespace

LocalStore::LocalStore(fs::path root, bool discard_data, FolderSync sync_folder)
    : root_(std::move(root)), discard_data_(discard_data), sync_folder_(std::move(sync_folder)) {}

LocalStore::FolderSync LocalStore::default_folder_sync() {
  return [](const fs::path& folder) { return platform::sync_folder(folder); };
}

std::shared_ptr<Store> open(fs::path root, bool discard_data) {
  return std::make_shared<LocalStore>(std::move(root), discard_data);
}

bool LocalStore::root_is_folder() const {
  struct stat st {};
  return ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error LocalStore::unavailable(Error e) const {
  return std::move(e).context(fmt::format("the backup location {} isn't available", root_.string()));
}

// Makes the key's parent folders one by one from the root, which must exist.
// Gives the folders it made, whose parents must be synced for them to last.
Result<std::vector<fs::path>> LocalStore::make_folders(std::string_view key) const {
  std::vector<fs::path> made;
  fs::path folder = root_;
  std::string_view parent = key.substr(0, key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/'));
  for (size_t start = 0; start < parent.size();) {
    size_t end = std::min(parent.find('/', start), parent.size());
    std::string_view part = parent.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    folder /= part;
    if (::mkdir(folder.c_str(), kFolderMode) == 0) {
      made.push_back(folder);
    } else if (errno != EEXIST) {
      return fail(unavailable(Error::os(errno, "mkdir")));
    }
  }
  return made;
}

Result<void> LocalStore::put(std::string_view key, ByteView bytes, pack::Tier,
                             control::Control& control) {
  if (key.find_first_not_of('/') == std::string_view::npos) return fail("key has a parent");
  FL_CHECK(check_key(key));
  auto made = FL_TRY(make_folders(key));
  // A new folder lasts only once the folder holding it is synced. Done now,
  // not after the rename: a put that fails or is paused leaves its folders
  // behind, and the next put finds them there and would never sync them.
  for (auto it = made.rbegin(); it != made.rend(); ++it) FL_CHECK(sync_folder_(it->parent_path()));
  fs::path object = root_ / key;

  if (discard_data_ && is_discarded_pack(key)) {
    Fd fd(::open(object.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, kFileMode));
    if (!fd.ok()) return fail_errno("open");
    return {};
  }

  fs::path temporary = temporary_path(object);
  Fd fd(::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, kFileMode));
  if (!fd.ok()) return fail_errno("open");
  for (size_t at = 0; at < bytes.size();) {
    if (!control.running()) {
      fd.close();
      ::unlink(temporary.c_str());
      return fail(control::Stopped{});
    }
    size_t n = std::min(bytes.size() - at, kPiece);
    control.throttle(n);
    FL_CHECK(write_all(fd.get(), bytes.subspan(at, n)));
    at += n;
  }
  FL_CHECK(platform::sync_fd(fd.get()));
  if (::rename(temporary.c_str(), object.c_str()) != 0) return fail_errno("rename");
  fd.close();

  // The rename lasts only once the folder holding it is synced; until then a
  // crash could lose an object already reported stored (and perhaps already
  // named by a snapshot).
  return sync_folder_(object.parent_path());
}

Error LocalStore::read_failure(int code, std::string_view key) const {
  if (code == ENOENT && root_is_folder()) {
    return Error::of(Refused{404, fmt::format("reading {}: No such file or directory", key)});
  }
  if (code == ENOENT) return unavailable(Error::os(code, "open"));
  return Error::os(code, "read").context(fmt::format("reading {}", key));
}

Result<Bytes> LocalStore::get(std::string_view key) {
  FL_CHECK(check_key(key));
  Fd fd(::open((root_ / key).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(read_failure(errno, key));

  // One more byte than the limit tells an oversized object from one at it.
  constexpr size_t kCap = kMaxObject + 1;
  struct stat st {};
  size_t hint = ::fstat(fd.get(), &st) == 0 ? std::min<size_t>(st.st_size, kCap) : 0;
  // Room for one byte past the size, so the read that finds the end needs no
  // regrowth (which would copy the whole object).
  Bytes out(std::min(hint + 1, kCap));
  size_t got = 0;
  for (;;) {
    auto n = platform::read_full(fd.get(), std::span(out).subspan(got));
    if (!n) return fail(std::move(n.error()).context(fmt::format("reading {}", key)));
    got += *n;
    if (got < out.size() || got == kCap) break;
    out.resize(std::min(kCap, out.size() * 2));
  }
  out.resize(got);
  if (got > kMaxObject) return fail("reading {}: it's bigger than anything Ferrolune writes", key);
  return out;
}

Result<Bytes> LocalStore::get_range(std::string_view key, uint64_t offset, uint64_t length) {
  if (length > kMaxObject) {
    return fail("reading {}: {} bytes is more than any object holds", key, length);
  }
  FL_CHECK(check_key(key));
  Fd fd(::open((root_ / key).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(read_failure(errno, key));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_failure(errno, key));
  auto size = static_cast<uint64_t>(st.st_size);
  if ((size > offset ? size - offset : 0) < length) return fail(past_end(key));
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail_errno("lseek");
  Bytes out(length);
  auto got = platform::read_full(fd.get(), out);
  if (!got) return fail(std::move(got.error()).context(fmt::format("reading {}", key)));
  // The file shrank since its size was read.
  if (*got < length) return fail(past_end(key));
  return out;
}

Result<void> LocalStore::remove(std::string_view key) {
  FL_CHECK(check_key(key));
  if (::unlink((root_ / key).c_str()) != 0 && errno != ENOENT) return fail_errno("unlink");
  return {};
}

Result<std::vector<ObjectInfo>> LocalStore::list(std::string_view prefix) {
  std::vector<ObjectInfo> out;
  FL_CHECK(walk(root_, "", prefix, out));
  std::erase_if(out, [&](const ObjectInfo& o) { return !o.key.starts_with(prefix); });
  std::stable_sort(out.begin(), out.end(),
                   [](const ObjectInfo& a, const ObjectInfo& b) { return a.key < b.key; });
  return out;
}

// Collects the objects below `folder`, entering only folders that can hold
// keys with the prefix, so that listing snapshots never walks the packs.
Result<void> LocalStore::walk(const fs::path& folder, const std::string& folder_key,
                              std::string_view prefix, std::vector<ObjectInfo>& out) const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    int code = errno;
    // A folder that vanished while the walk went on simply holds nothing.
    if (code == ENOENT && folder != root_ && root_is_folder()) return {};
    return fail(Error::os(code, "opendir").context(fmt::format("listing {}", folder.string())));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry && errno) return fail_errno("readdir");
    if (!entry) break;
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = utf8::lossy(raw);
    if (name.ends_with(".tmp")) continue;  // the store's own temporaries, whatever they are
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail_errno("fstatat");
    }
    std::string key = folder_key.empty() ? name : folder_key + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      std::string as_folder = key + "/";
      if (as_folder.starts_with(prefix) || prefix.starts_with(as_folder)) {
        FL_CHECK(walk(folder / raw, key, prefix, out));
      }
      continue;
    }
    std::optional<int64_t> modified;
    if (st.st_mtim.tv_sec >= 0) modified = st.st_mtim.tv_sec;
    out.push_back({std::move(key), static_cast<uint64_t>(st.st_size), modified});
  }
  return {};
}

}  // namespace ferrolune::store::local
