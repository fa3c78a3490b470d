// The live record of one backup pass: counters the pass's threads add to,
// capped lists of what people are shown, what was left out by reason, and
// the pass's local snapshot so that whoever reports on the pass can let go
// of it.
//
// Counters only ever grow, by relaxed atomic additions, except
// `bytes_reading`, from which each file's reader takes back what it added
// once it ends, and `bytes_new`, from which a file's entry takes back what
// its reads stored that the entry doesn't use (a read dropped for the last
// whole version): a reader may see one updated before another. Lists keep
// their first entries up to their cap (200 for most, 1,000 for kept despite
// a mark, none for the files waiting for the person's OK); a later entry is
// dropped, except in the kept-out list, where it is counted in
// `kept_out_beyond`, and in the newly marked folders, where it may take the
// place of one in a tool's place.
//
// Thread-safety: every member may be used from any thread at once. Each list
// has its own mutex, held for one append or one copy; `kept_out` alone holds
// two, the kept-out list's and then the by-reason map's, always in that
// order. The view slot's mutex is held while the view is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/locked.h"
#include "core/backup/consistent_view.h"
#include "core/repo/tree.h"
#include "core/select/skips.h"

namespace ferrolune::backup {

inline constexpr size_t kListCap = 200;
inline constexpr size_t kKeptDespiteCap = 1'000;

struct KeptOut {
  std::string path;
  std::string reason;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const KeptOut&) const = default;
};

using Counter = std::atomic<uint64_t>;

// Every counter of a pass, each read once: what a report of the pass (the
// status, the snapshot's figures, the activity entry) copies out of it.
// While the pass runs, one counter may be newer than another.
struct Counts {
  uint64_t files_seen = 0, files_unchanged = 0, files_read = 0, folders = 0, bytes_seen = 0,
           bytes_reading = 0, bytes_read = 0, bytes_new = 0, bytes_uploaded = 0,
           packs_uploaded = 0, skipped = 0, errors = 0, changing_files = 0, held_still = 0,
           kept_out_beyond = 0;
};
// (path, why or reason text). The saved, problem, unreadable and changing
// lists keep a path's own bytes, which need not be UTF-8, so that whoever
// shows or records it can keep it exact; the other lists keep its text.
using PathNote = std::pair<std::string, std::string>;
// (path, size)
using PathSize = std::pair<std::string, uint64_t>;

class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A file read in this pass.
  void saved(std::string_view path, uint64_t size);
  void problem(std::string_view path, std::string why);
  // Also a problem: each list keeps to its own cap.
  void unreadable(std::string_view path, std::string why);
  // A file that kept changing while it was read, whatever was saved of it:
  // also a problem, and counted apart from what couldn't be read at all.
  void changing(std::string_view path, std::string why);
  // An entry the previous snapshot has and the rules leave out now; the
  // person's own exclusions are not recorded.
  void kept_out(std::string_view path, std::string_view reason, const tree::Node& previous);
  // Files over the size limit, waiting for the person's OK (no cap).
  void waiting(std::string_view path, uint64_t size);
  // Folders newly left out by a mark. Once the list is full, a person's own
  // folder matters more than one where tools keep their things: the first
  // entry in a tool's place gives way to a new entry that is not in one.
  // The home folder is looked up only then, or given.
  void newly_marked(std::string_view path, std::string reason);
  void newly_marked(std::string_view path, std::string reason,
                    const std::optional<std::filesystem::path>& home);
  void kept_despite_mark(std::string_view path, std::string reason);
  std::vector<excludes::SkipGroup> left_by_reason() const;

  // Puts the pass's local snapshot into the slot, letting go of any before.
  void hold_view(std::shared_ptr<consistent::View> view);
  // Releases the pass's local snapshot, if any; any number of times.
  void let_go_of_view();
  bool holds_view() const;

  void add(Counter& counter, uint64_t n) { counter.fetch_add(n, std::memory_order_relaxed); }
  void take_back(Counter& counter, uint64_t n) {
    counter.fetch_sub(n, std::memory_order_relaxed);
  }
  static uint64_t read(const Counter& counter) { return counter.load(std::memory_order_relaxed); }
  Counts counts() const;

  // What the rules left out, for the skip tallies: everything of a full
  // walk; of a change-set pass, the folders where it walked.
  Locked<excludes::Skips> skip_tally;
  Counter files_seen{0};
  Counter files_unchanged{0};
  Counter files_read{0};
  Counter folders{0};
  Counter bytes_seen{0};
  // Read so far of the files being read now: `bytes_seen` counts a file
  // only once its entry is settled, which for a large file is minutes of
  // reading that a report of the running pass should still show moving.
  // Each read adds to it and the reader takes its share back at its end.
  Counter bytes_reading{0};
  Counter bytes_read{0};
  Counter bytes_new{0};
  Counter bytes_uploaded{0};
  Counter packs_uploaded{0};
  Counter skipped{0};
  Counter errors{0};
  Counter changing_files{0};  // of the errors, files that kept changing
  Counter held_still{0};
  Locked<std::vector<PathNote>> problems;
  Locked<std::vector<PathSize>> saved_files;
  Locked<std::vector<PathSize>> waiting_for_ok;
  Locked<std::vector<KeptOut>> kept_out_list;
  Counter kept_out_beyond{0};
  Locked<std::vector<PathNote>> newly_marked_folders;
  Locked<std::vector<PathNote>> unreadable_list;
  Locked<std::vector<PathNote>> changing_list;
  Locked<std::vector<PathNote>> kept_despite;
  std::atomic<bool> snapshot_failed{false};

 private:
  void newly_marked_with(std::string_view path, std::string reason,
                         const std::function<std::optional<std::filesystem::path>()>& home);

  Locked<std::map<std::string, excludes::SkipGroup>> by_reason_;
  Locked<std::shared_ptr<consistent::View>> view_;
};

}  // namespace ferrolune::backup
