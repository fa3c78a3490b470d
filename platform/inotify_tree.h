// Change events for whole folder trees: inotify watches every folder under
// the roots (new folders are watched as they appear) and a thread of its own
// reads the events and hands them over in batches.
//
// A batch names the folders in which something changed (an entry created,
// deleted, moved, written or given new attributes, or the folder's own
// attributes), in the spelling of the root they lie under: a root given
// through a symbolic link is reported through that link. A folder that
// appears (made, or moved in) is watched with everything below it, and every
// folder of it is reported, since its content is new. `lost` says that the
// batch does not cover every change: the kernel's queue overflowed, the
// watch limit was reached, or a root was deleted, moved or unmounted. After
// an overflow the roots are walked again, so that folders made or moved
// while events were dropped are watched, under the paths they have now.
//
// The `skip` folder (the state folder) and everything below it is never
// watched, so the program's own writes there are never reported.
//
// `start` gives nothing when inotify cannot be had at all; a root that cannot
// be watched shows as `lost_at_start`. `flush` reads what the kernel holds
// now on the caller's thread and delivers it before returning.
//
// Past the user's watch limit a folder gets no watch and the tree is
// `blind`: no batch covers every change from then on. The tree keeps the
// folders that found no watch (their parents have one; what lies below them
// is never listed until they do). `watch_again` tries each of them again,
// with everything below it, since watches come free when the limit is
// raised and also when other programs give theirs back; the tree sees again
// once every folder has a watch. While the limit still holds that costs one
// inotify_add_watch per folder kept, each failing at once. `watched` counts
// the folders that have a watch.
//
// Thread-safety: the sink runs on the reading thread or in `flush`, one batch
// at a time, under a lock of the tree's own; it must not call back into the
// tree. Dropping the tree stops and joins its thread.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_safety.h"
#include "platform/fd.h"
#include "platform/watch_table.h"

namespace ferrolune::platform {

struct TreeChanges {
  std::vector<std::filesystem::path> folders;
  uint64_t events = 0;
  bool lost = false;
};

class InotifyTree {
 public:
  using Sink = std::function<void(TreeChanges)>;
  struct Options {
    std::filesystem::path skip;
    // Runs on the reading thread each time events are ready, before they are
    // read: lets a test hold the thread while the kernel's queue fills.
    std::function<void()> before_read;
    // The watch limit as reached once this many watches are held (a folder
    // watched already included): lets a test leave folders unwatched
    // without lowering the machine's limit.
    size_t most_watches = std::numeric_limits<size_t>::max();
  };

  static std::unique_ptr<InotifyTree> start(const std::vector<std::filesystem::path>& roots, Sink sink,
                                            Options options);
  ~InotifyTree();
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  void flush() FL_EXCLUDES(read_mutex_);
  bool lost_at_start() const { return lost_at_start_; }
  // Some folder under the roots could not be watched for lack of watches:
  // from then on no batch covers every change.
  bool blind() const { return blind_.load(); }
  void watch_again() FL_EXCLUDES(read_mutex_);
  size_t watched() const { return watched_.load(); }

 private:
  InotifyTree(Fd inotify, Fd wake, Fd epoll, Sink sink, Options options);
  void run() FL_EXCLUDES(read_mutex_);
  void drain_locked() FL_REQUIRES(read_mutex_);
  void handle(const inotify_event& event, TreeChanges& changes) FL_REQUIRES(read_mutex_);
  // Watches every folder under the roots that has no watch yet.
  void watch_roots(TreeChanges& changes) FL_REQUIRES(read_mutex_);
  void watch_tree(const std::filesystem::path& folder, bool root, TreeChanges& changes, bool report)
      FL_REQUIRES(read_mutex_);
  void forget_tree(const std::filesystem::path& folder) FL_REQUIRES(read_mutex_);
  bool skipped(const std::filesystem::path& folder) const;
  // The watch for `folder`, or -1 with errno set.
  int add_watch(const std::filesystem::path& folder, uint32_t mask) FL_REQUIRES(read_mutex_);

  Fd inotify_;
  Fd wake_;
  Fd epoll_;
  Sink sink_;
  Options options_;
  std::optional<std::pair<dev_t, ino_t>> skip_id_;
  bool lost_at_start_ = false;
  std::atomic<bool> blind_{false};
  std::atomic<size_t> watched_{0};
  Mutex read_mutex_;  // guards watches_, the folders without a watch and the reading of events
  // The folders that found no watch for lack of watches, in the spelling of
  // their root; a folder may be there twice, or be gone.
  std::vector<std::string> unwatched_ FL_GUARDED_BY(read_mutex_);
  std::vector<std::filesystem::path> roots_;  // in the spelling given; set before the thread starts
  WatchTable watches_ FL_GUARDED_BY(read_mutex_);
  std::thread thread_;
};

}  // namespace ferrolune::platform
