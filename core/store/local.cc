#include "core/store/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/temporaries.h"
#include "platform/read_file.h"

namespace ferrolune::store::local {
namespace fs = std::filesystem;
using platform::Fd;
using platform::write_all;

namespace {

constexpr size_t kPiece = 65'536;                 // pacing and pausing act at this grain
constexpr mode_t kFolderMode = 0777;              // the umask applies
constexpr mode_t kFileMode = 0666;

// The modes of what a put makes. A backup folder only its owner may enter
// (as set-up makes one) gets private folders and files, so that nothing in
// it is ever readable by other users even for a moment; a folder the person
// made open, or shares between computers, gets the umask's modes as before.
struct Modes {
  mode_t folder = kFolderMode;
  mode_t file = kFileMode;
};

Modes modes_below(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0 && (st.st_mode & 077) == 0) return {0700, 0600};
  return {};
}
constexpr std::string_view kTemporaryEnd = ".tmp";

// A temporary untouched for this long was left by a put that was killed (or
// that failed before failed puts removed their temporaries), and is removed
// before the first put into its folder and by a sweep of the whole store. A
// live put writes its temporary piece by piece, about a second apart at the
// slowest pace (a pause ends the put), so a temporary being written is never
// near this old. The day is for the rest: clocks that disagree between
// computers writing to one network volume, and a put whose computer slept
// mid-write. Should such a put wake after its temporary went, its rename
// finds nothing and the put fails; no object is ever wrong.
constexpr std::chrono::hours kStaleTemporary{24};

// The object's sibling that it is written through: the extension of the last
// part replaced by "tmp", or ".tmp" appended when there is none (a leading
// dot alone does not start one).
fs::path temporary_path(const fs::path& object) {
  std::string name = object.filename().string();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return object.parent_path() / (name + std::string(kTemporaryEnd));
}

bool is_temporary(std::string_view name) { return name.ends_with(kTemporaryEnd); }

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

// A write refused for want of permission or on a read-only volume: the
// folder as a whole can't be written, whichever file the write was at.
bool refused_write(const Error& e) {
  const std::optional<int> code = os_code(e);
  return code == EACCES || code == EPERM || code == EROFS;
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

void remove_stale_temporaries(Store& store) {
  if (auto* local = dynamic_cast<LocalStore*>(&store)) local->remove_stale_temporaries();
}

bool LocalStore::root_is_folder() const {
  struct stat st {};
  return ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error LocalStore::unavailable(Error e) const {
  return Error::of(FolderAway{root_.string()}).caused_by(e);
}

// Names the backup folder, not the temporary or inner folder the write was
// at, when the folder can't be written at all.
Error LocalStore::write_failure(Error e) const {
  if (!refused_write(e)) return e;
  return Error::of(FolderUnwritable{root_.string()}).caused_by(Error::os(*os_code(e), "write"));
}

// Makes the key's parent folders one by one from the root, which must exist.
// Gives the folders it made, whose parents must be synced for them to last.
Result<std::vector<fs::path>> LocalStore::make_folders(std::string_view key) const {
  std::vector<fs::path> made;
  const mode_t mode = modes_below(root_).folder;
  fs::path folder = root_;
  std::string_view parent = key.substr(0, key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/'));
  for (size_t start = 0; start < parent.size();) {
    size_t end = std::min(parent.find('/', start), parent.size());
    std::string_view part = parent.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    folder /= part;
    if (::mkdir(folder.c_str(), mode) == 0) {
      made.push_back(folder);
    } else if (errno != EEXIST) {
      Error failure = Error::os(errno, "mkdir", folder);
      return fail(refused_write(failure) ? write_failure(std::move(failure))
                                         : unavailable(std::move(failure)));
    }
  }
  return made;
}

void LocalStore::remove_stale_temporaries_once(const fs::path& folder) {
  {
    MutexLock lock(swept_mutex_);
    if (!swept_.insert(folder).second) return;
  }
  platform::remove_older_temporaries(folder, platform::system_clock().wall() - kStaleTemporary);
}

// Every folder, not only those a put goes into: a pack folder no later pass
// writes into would otherwise keep what a killed pass left there for ever.
void LocalStore::remove_stale_temporaries() {
  const auto cutoff = platform::system_clock().wall() - kStaleTemporary;
  std::vector<fs::path> folders{root_};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    platform::remove_older_temporaries(folder, cutoff, &folders);
  }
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
  remove_stale_temporaries_once(object.parent_path());
  const mode_t mode = modes_below(root_).file;

  if (discard_data_ && is_discarded_pack(key)) {
    Fd fd(::open(object.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode));
    if (!fd.ok()) return fail_errno("open", object);
    return {};
  }

  auto fill = [&](int fd) -> Result<void> {
    for (size_t at = 0; at < bytes.size();) {
      if (!control.running()) return fail(control::Stopped{});
      size_t n = std::min(bytes.size() - at, kPiece);
      control.throttle(n);
      FL_CHECK(write_all(fd, bytes.subspan(at, n)));
      at += n;
    }
    return {};
  };
  // The rename lasts only once the folder holding it is synced; until then a
  // crash could lose an object already reported stored (and perhaps already
  // named by a snapshot), so that sync is part of the put.
  Result<void> replaced =
      platform::replace_file(object, temporary_path(object), mode, fill, sync_folder_);
  if (!replaced) return fail(write_failure(std::move(replaced.error())));
  return {};
}

Error LocalStore::read_failure(Error e, std::string_view key) const {
  const bool missing = os_code(e) == ENOENT;
  if (missing && root_is_folder()) {
    return Error::of(Refused{404, fmt::format("reading {}: No such file or directory", key)});
  }
  if (missing) return unavailable(std::move(e));
  return std::move(e).context(fmt::format("reading {}", key));
}

Result<Bytes> LocalStore::get(std::string_view key) {
  Bytes bytes;
  FL_CHECK(get_into(key, bytes));
  return bytes;
}

Result<void> LocalStore::get_into(std::string_view key, Bytes& into) {
  FL_CHECK(check_key(key));
  Result<void> read = platform::read_file_into(root_ / key, kMaxObject, into);
  if (!read) return fail(read_failure(std::move(read).error(), key));
  if (into.size() > kMaxObject) {
    return fail("reading {}: it's bigger than anything Ferrolune writes", key);
  }
  return {};
}

Result<Bytes> LocalStore::get_range(std::string_view key, uint64_t offset, uint64_t length) {
  if (length > kMaxObject) {
    return fail("reading {}: {} bytes is more than any object holds", key, length);
  }
  FL_CHECK(check_key(key));
  fs::path file = root_ / key;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(read_failure(Error::os(errno, "open", file), key));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_failure(Error::os(errno, "fstat", file), key));
  auto size = static_cast<uint64_t>(st.st_size);
  if ((size > offset ? size - offset : 0) < length) return fail(past_end(key));
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail_errno("lseek", file);
  Bytes out(length);
  auto got = platform::read_full(fd.get(), out, file);
  if (!got) return fail(read_failure(std::move(got).error(), key));
  // The file shrank since its size was read.
  if (*got < length) return fail(past_end(key));
  return out;
}

Result<void> LocalStore::remove(std::string_view key) {
  FL_CHECK(check_key(key));
  fs::path file = root_ / key;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail(write_failure(Error::os(errno, "unlink", file)));
  }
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
    Error failure = Error::os(code, "opendir", folder);
    if (folder == root_ && !root_is_folder()) failure = unavailable(std::move(failure));
    return fail(std::move(failure).context(fmt::format("listing {}", folder.string())));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry && errno) return fail_errno("readdir", folder);
    if (!entry) break;
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = utf8::lossy(raw);
    if (is_temporary(name)) continue;  // the store's own temporaries, whatever they are
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail_errno("fstatat", folder / raw);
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
