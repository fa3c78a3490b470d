/*
 * Models which changes under one folder outlast a power cut. Changing calls go through step(),
 * which numbers them and fails them once the power is off; the real files change at once, while
 * the nodes change their synced bytes or entries only in record_sync(). Inode numbers lead to
 * nodes, so a synced file keeps its bytes through a rename. cut() rebuilds the folder from the
 * nodes and then takes the result as the new synced state.
 */
#include "tests/support/power_cut_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/read_file.h"

namespace ferrolune::testing {
namespace fs = std::filesystem;

namespace {

constexpr int kDeepest = 64;  // folders laid out below the root at most

fs::path normal(const fs::path& path) {
  return (path.is_absolute() ? path : fs::current_path() / path).lexically_normal();
}

bool within(const fs::path& path, const fs::path& root) {
  // Compares whole components, so /a/bc is not within /a/b. A root written /a/b/ ends in an empty
  // component, which the second test allows for. The root counts as within itself.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

std::optional<fs::path> path_of(int fd) {
  std::error_code ec;
  fs::path link = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return link;
}

Bytes read_through(const fs::path& file) {
  auto bytes = platform::read_file(file, platform::kNoCap);
  return bytes ? std::move(*bytes) : Bytes();
}

void write_whole(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

PowerCutDisk::PowerCutDisk(fs::path root, Tail tail) : root_(normal(root)), tail_(tail) {
  take_all_as_synced();
}

void PowerCutDisk::cut_at(uint64_t step, std::function<void()> on_cut) {
  std::lock_guard lock(mutex_);
  cut_at_ = step;
  on_cut_ = std::move(on_cut);
}

uint64_t PowerCutDisk::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

bool PowerCutDisk::power_went() const {
  std::lock_guard lock(mutex_);
  return off_;
}

void PowerCutDisk::cut() {
  std::lock_guard lock(mutex_);
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
    fs::remove_all(entry.path());
  }
  // Must come before take_all_as_synced(), which throws away the nodes this reads. If the power
  // never went, no lengths were noted, and files come back with their synced bytes alone even
  // under Tail::Zeros.
  lay_out(root_node_, root_, 0);
  take_all_as_synced();
  off_ = false;
  cut_at_.reset();
  steps_ = 0;
}

int PowerCutDisk::open(const char* path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (!beneath(path)) return ::open(path, flags, mode);
  struct stat st {};
  // Asked before the open, as afterwards a new file can't be told from an old one. Making and
  // truncating in one call is a single step.
  const bool makes = (flags & O_CREAT) != 0 && ::lstat(path, &st) != 0;
  if ((makes || (flags & O_TRUNC) != 0) && !step()) return -1;
  int fd = ::open(path, flags, mode);
  // A new node even if the inode number is known: the number may come from a removed file whose
  // synced name and bytes must still come back after a cut.
  if (fd >= 0 && makes && ::fstat(fd, &st) == 0) fresh_node({st.st_dev, st.st_ino}, false);
  return fd;
}

ssize_t PowerCutDisk::write(int fd, const void* data, size_t size) {
  std::lock_guard lock(mutex_);
  if (beneath(fd) && !step()) return -1;
  return ::write(fd, data, size);
}

ssize_t PowerCutDisk::pwrite(int fd, const void* data, size_t size, off_t offset) {
  std::lock_guard lock(mutex_);
  if (beneath(fd) && !step()) return -1;
  return ::pwrite(fd, data, size, offset);
}

int PowerCutDisk::ftruncate(int fd, off_t size) {
  std::lock_guard lock(mutex_);
  if (beneath(fd) && !step()) return -1;
  return ::ftruncate(fd, size);
}

int PowerCutDisk::fsync(int fd) {
  std::lock_guard lock(mutex_);
  if (!beneath(fd)) return ::fsync(fd);
  if (!step()) return -1;
  // The disk keeps its own account of what lasts, so the system's sync,
  // slow and of no use here, is left out.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  record_sync(fd);
  return 0;
}

int PowerCutDisk::rename(const char* from, const char* to) {
  std::lock_guard lock(mutex_);
  if ((beneath(from) || beneath(to)) && !step()) return -1;
  // No node changes here. If "tmp" was synced along with its folder and is then renamed to "data",
  // a cut brings back "tmp" until the folder is synced again.
  return ::rename(from, to);
}

int PowerCutDisk::unlink(const char* path) {
  std::lock_guard lock(mutex_);
  // The node stays, since the folder's synced entries may still name it.
  if (beneath(path) && !step()) return -1;
  return ::unlink(path);
}

int PowerCutDisk::mkdir(const char* path, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (!beneath(path)) return ::mkdir(path, mode);
  if (!step()) return -1;
  int done = ::mkdir(path, mode);
  struct stat st {};
  if (done == 0 && ::lstat(path, &st) == 0) fresh_node({st.st_dev, st.st_ino}, true);
  return done;
}

void PowerCutDisk::take_all_as_synced() {
  inodes_.clear();
  nodes_.clear();
  root_node_ = take_in(root_);
}

// The entry at `path` as it stands, taken as synced: its bytes, or its
// entries and theirs. Other kinds of entry (sockets, links) are not kept.
uint64_t PowerCutDisk::take_in(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) return 0;
  uint64_t id = fresh_node({st.st_dev, st.st_ino}, folder);
  if (!folder) {
    nodes_[id].bytes = read_through(path);
    return id;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    uint64_t child = take_in(entry.path());
    // 0 marks an entry that isn't kept; real ids start at 1.
    if (child != 0) nodes_[id].entries[entry.path().filename().string()] = child;
  }
  return id;
}

uint64_t PowerCutDisk::node_of(const Inode& inode, bool folder) {
  auto known = inodes_.find(inode);
  return known != inodes_.end() ? known->second : fresh_node(inode, folder);
}

uint64_t PowerCutDisk::fresh_node(const Inode& inode, bool folder) {
  uint64_t id = next_node_++;
  nodes_[id].folder = folder;
  inodes_[inode] = id;
  return id;
}

bool PowerCutDisk::beneath(const char* path) const { return within(normal(path), root_); }

bool PowerCutDisk::beneath(int fd) const {
  struct stat st {};
  // A known inode settles it without a name. Otherwise the name under /proc is used; pipes and
  // sockets show there as relative text like "pipe:[123]" and so fall outside.
  if (::fstat(fd, &st) == 0 && inodes_.contains({st.st_dev, st.st_ino})) return true;
  std::optional<fs::path> path = path_of(fd);
  return path && path->is_absolute() && within(path->lexically_normal(), root_);
}

bool PowerCutDisk::step() {
  ++steps_;
  // With cut_at(3), steps 1 and 2 go through and the third turns the power off. A number already
  // passed cuts at the next step.
  if (!off_ && cut_at_ && steps_ >= *cut_at_) {
    off_ = true;
    // Before on_cut_, so that nothing the hook does to the files alters the lengths. The hook runs
    // with the mutex held and must not call this disk.
    if (tail_ == Tail::Zeros) note_lengths();
    if (on_cut_) on_cut_();
  }
  if (off_) errno = EIO;
  return !off_;
}

// Under Tail::Zeros: the length each known file has when the power goes.
void PowerCutDisk::note_lengths() {
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(root_, ec);
  for (; !ec && it != fs::end(it); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto known = inodes_.find({st.st_dev, st.st_ino});
    // Without a node, a file is in no synced folder and can't come back, so its length doesn't
    // matter.
    if (known == inodes_.end()) continue;
    nodes_[known->second].length_at_cut = static_cast<uint64_t>(st.st_size);
  }
}

void PowerCutDisk::record_sync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    // Read through a descriptor of its own: `fd` may be open for writing
    // only, and the file may have lost its name already.
    nodes_[node_of({st.st_dev, st.st_ino}, false)].bytes =
        read_through("/proc/self/fd/" + std::to_string(fd));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  uint64_t id = node_of({st.st_dev, st.st_ino}, true);
  std::map<std::string, uint64_t> entries;
  // A descriptor of its own, so that reading moves no position in the caller's `fd` and closedir()
  // leaves that one open.
  DIR* dir = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    struct stat es {};
    if (name == "." || name == "..") continue;
    if (::fstatat(::dirfd(dir), name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(es.st_mode) || S_ISDIR(es.st_mode)) {
      // A file never synced itself gets a node with no bytes here: its name lasts, its data
      // doesn't.
      entries[name] = node_of({es.st_dev, es.st_ino}, S_ISDIR(es.st_mode));
    }
  }
  ::closedir(dir);
  nodes_[id].entries = std::move(entries);
}

// Makes the synced entries of folder node `node` in `at`, which exists.
void PowerCutDisk::lay_out(uint64_t node, const fs::path& at, int depth) const {
  // Folders synced at different moments can name each other: with A holding B, move B out, move A
  // into B and sync only B, and each lists the other. The limit ends that ring.
  if (depth > kDeepest) return;
  for (const auto& [name, child_id] : nodes_.at(node).entries) {
    const Node& child = nodes_.at(child_id);
    fs::path path = at / name;
    if (child.folder) {
      fs::create_directory(path);
      fs::permissions(path, fs::perms::owner_all);
      lay_out(child_id, path, depth + 1);
      continue;
    }
    Bytes bytes = child.bytes;
    // Synced at 100 bytes and grown to 160, a file comes back with 60 zeros at its end; cut down
    // to 40 without a sync, it comes back with its 100 synced bytes.
    if (child.length_at_cut && *child.length_at_cut > bytes.size()) {
      bytes.resize(*child.length_at_cut, 0);
    }
    write_whole(path, bytes);
  }
}

}  // namespace ferrolune::testing
