#include "platform/inotify_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ferrolune::platform {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// A file written in a folder makes several events there in a row (made,
// written, closed): the batch names the folder once for them, rather than
// holding a copy of its path for each.
void name_folder(TreeChanges& changes, std::string_view folder) {
  if (!changes.folders.empty() && changes.folders.back().native() == folder) return;
  changes.folders.emplace_back(folder);
}

// The root as given, without trailing separators (the root folder itself
// stays "/").
fs::path spelling_of(const fs::path& root) {
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The subfolders of `folder`, links not followed.
std::vector<std::string> subfolders(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::unique_ptr<InotifyTree> InotifyTree::start(const std::vector<fs::path>& roots, Sink sink,
                                                Options options) {
  Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!inotify.ok() || !wake.ok() || !epoll.ok()) return nullptr;
  for (int fd : {inotify.get(), wake.get()}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return nullptr;
  }
  std::unique_ptr<InotifyTree> tree(
      new InotifyTree(std::move(inotify), std::move(wake), std::move(epoll), std::move(sink), std::move(options)));
  TreeChanges ignored;
  for (const fs::path& root : roots) tree->roots_.push_back(spelling_of(root));
  {
    MutexLock lock(tree->read_mutex_);  // no other thread yet: taken for the rule's sake
    tree->watch_roots(ignored);
  }
  tree->lost_at_start_ = ignored.lost;
  tree->thread_ = std::thread([t = tree.get()] { t->run(); });
  return tree;
}

InotifyTree::InotifyTree(Fd inotify, Fd wake, Fd epoll, Sink sink, Options options)
    : inotify_(std::move(inotify)),
      wake_(std::move(wake)),
      epoll_(std::move(epoll)),
      sink_(std::move(sink)),
      options_(std::move(options)) {
  struct stat st {};
  if (!options_.skip.empty() && ::stat(options_.skip.c_str(), &st) == 0) skip_id_ = {st.st_dev, st.st_ino};
}

InotifyTree::~InotifyTree() {
  uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // The counter cannot overflow from one write; nothing else can fail here.
  }
  if (thread_.joinable()) thread_.join();
}

void InotifyTree::flush() {
  MutexLock lock(read_mutex_);
  drain_locked();
}

void InotifyTree::run() {
  for (;;) {
    epoll_event events[2];
    int n = ::epoll_wait(epoll_.get(), events, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wake_.get()) return;
    }
    if (options_.before_read) options_.before_read();
    flush();
  }
}

void InotifyTree::drain_locked() {
  alignas(inotify_event) char buf[64 * 1024];
  TreeChanges changes;
  for (;;) {
    ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      handle(*event, changes);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (changes.events > 0 || changes.lost) sink_(std::move(changes));
}

void InotifyTree::handle(const inotify_event& event, TreeChanges& changes) {
  ++changes.events;
  if (event.mask & IN_Q_OVERFLOW) {
    changes.lost = true;
    // Folders made or moved in while the queue was full have no watch yet,
    // and folders moved within the tree are still known by their old paths:
    // a rescan would find the tree, but the watches would stay blind to it.
    watch_roots(changes);
    return;
  }
  // Not a copy: an event costs no allocation unless it names a new folder.
  // Nothing below changes the table before the watch's last use.
  std::optional<WatchTable::Watch> watch = watches_.find(event.wd);
  if (!watch) return;  // a watch given up already
  if (event.mask & IN_IGNORED) {
    changes.lost |= watch->root;
    watches_.erase(event.wd);
    watched_.store(watches_.size());
    return;
  }
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    // A subfolder's own end is reported by its parent's watch.
    changes.lost |= watch->root;
    return;
  }
  name_folder(changes, watch->path);
  if (event.len == 0 || !(event.mask & IN_ISDIR)) return;
  fs::path child = fs::path(watch->path) / event.name;
  if (event.mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(child, false, changes, true);
  if (event.mask & IN_MOVED_FROM) forget_tree(child);
}

void InotifyTree::watch_roots(TreeChanges& changes) {
  // A folder watched already keeps its watch, which now carries the path
  // the folder has today; the walk finds again every folder that has none.
  unwatched_.clear();
  for (const fs::path& root : roots_) watch_tree(root, true, changes, false);
}

void InotifyTree::watch_tree(const fs::path& folder, bool root, TreeChanges& changes, bool report) {
  std::vector<fs::path> pending = {folder};
  while (!pending.empty()) {
    fs::path next = std::move(pending.back());
    pending.pop_back();
    if (skipped(next)) continue;
    bool is_root = root && next == folder;
    int wd = add_watch(next, kMask | (is_root ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) {
      // Past the watch limit changes go unseen; a root that cannot be watched
      // is never seen at all. A folder that went or cannot be read is no loss.
      const bool past_limit = errno == ENOSPC;
      if (past_limit) {
        blind_.store(true);
        unwatched_.push_back(next.native());
      }
      changes.lost |= past_limit || is_root;
      continue;
    }
    watches_.put(wd, next.native(), is_root);
    if (report) changes.folders.push_back(next);
    for (const std::string& name : subfolders(next)) pending.push_back(next / name);
  }
  watched_.store(watches_.size());
}

int InotifyTree::add_watch(const fs::path& folder, uint32_t mask) {
  if (watches_.size() >= options_.most_watches) {
    errno = ENOSPC;
    return -1;
  }
  return ::inotify_add_watch(inotify_.get(), folder.c_str(), mask);
}

void InotifyTree::watch_again() {
  MutexLock lock(read_mutex_);
  if (!blind_.load()) return;
  std::vector<std::string> folders = std::exchange(unwatched_, {});
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // Nothing to report: what changed unseen until now is the caller's to
  // look for. A folder that went is no loss; one that still finds no watch
  // goes back on the list.
  TreeChanges ignored;
  for (const std::string& folder : folders) {
    const bool root = std::ranges::find(roots_, fs::path(folder)) != roots_.end();
    watch_tree(folder, root, ignored, false);
  }
  blind_.store(!unwatched_.empty());
}

void InotifyTree::forget_tree(const fs::path& folder) {
  watches_.erase_if(
      [&](const WatchTable::Watch& watch) { return !watch.root && is_within(fs::path(watch.path), folder); },
      [&](int wd) { (void)::inotify_rm_watch(inotify_.get(), wd); });
  watched_.store(watches_.size());
}

bool InotifyTree::skipped(const fs::path& folder) const {
  // By name, for a skipped folder made after the start; by identity, for
  // one spelt another way.
  if (!options_.skip.empty() && is_within(folder, options_.skip)) return true;
  if (!skip_id_) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && st.st_dev == skip_id_->first && st.st_ino == skip_id_->second;
}

}  // namespace ferrolune::platform
