/*
 * Takes a snapshot under a time limit, translates live paths into it and starts its deletion when
 * the view is released. A marker file in the state folder is written before the request and later
 * rewritten with the snapshot's date; while it exists, `can_take` refuses another take. The
 * request runs on a detached thread that shares a small locked record with the waiting caller, and
 * that record settles which of the two must deal with the result. `looks_busy` stands apart and
 * judges by the name alone, without touching the disk.
 */
#include "core/backup/consistent_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fmt/format.h>
#include <thread>

#include "base/ascii.h"
#include "base/error_kinds.h"
#include "base/state_names.h"
#include "base/thread_safety.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/repo/state_folder.h"

namespace ferrolune::consistent {
namespace fs = std::filesystem;

namespace {

// The hand-over between a take and the thread that asks for the snapshot:
// whoever comes second under the lock learns what the other did, so a result
// is either taken by the take or cleaned up by the thread, never both or
// neither.
struct HandOver {
  Mutex mutex;
  std::condition_variable_any ready;
  std::optional<Result<Made>> result FL_GUARDED_BY(mutex);
  bool abandoned FL_GUARDED_BY(mutex) = false;
};

// What the snapshot request's thread does with a result nobody took.
void clean_up_late(const fs::path& state, uint64_t requested, const Result<Made>& result,
                   const Tools& tools) {
  // Without a date there is no snapshot to name, so the sweep gets the request's time instead.
  if (result && result->date) {
    delete_later(state, *result->date, tools);
  } else {
    sweep(state, requested, tools);
  }
}

// The request's result if it arrives within `wait`; otherwise none, and the
// request's thread cleans up after itself.
std::optional<Result<Made>> request_within(const fs::path& state, uint64_t requested,
                                           std::chrono::nanoseconds wait, const Tools& tools) {
  // Shared ownership keeps the record alive for the detached thread after a caller that gave up
  // has returned; the thread holds its own copies of the other arguments for the same reason.
  auto hand = std::make_shared<HandOver>();
  std::thread([hand, state, requested, tools] {
    Result<Made> result = tools.snapshots->make(state, state / names::kSnapshot, kMakeLimit);
    MutexLock lock(hand->mutex);
    if (hand->abandoned) {
      // The clean-up needs nothing from the record, so it runs without the lock.
      lock.unlock();
      clean_up_late(state, requested, result, tools);
      return;
    }
    hand->result = std::move(result);
    hand->ready.notify_all();
  }).detach();
  MutexLock lock(hand->mutex);
  // The predicate also covers a result stored before the wait began and wake-ups without one.
  hand->ready.wait_for(lock, wait,
                       [&]() FL_REQUIRES(hand->mutex) { return hand->result.has_value(); });
  // The lock is held again here, so a result cannot slip in between this test and the flag.
  if (!hand->result) hand->abandoned = true;
  return std::move(hand->result);
}

Result<void> write_marker(const fs::path& state, std::string_view text) {
  return repo::write_private(state / names::kSnapshotHeld, as_bytes(text));
}

// `path` below `top`, component by component; none when `top` is no prefix.
std::optional<fs::path> below(const fs::path& top, const fs::path& path) {
  // Giving both ends keeps this in bounds when `path` is shorter than `top`. With top /home,
  // /home/ann/x leaves ann/x, while /homes doesn't match.
  auto [t, p] = std::mismatch(top.begin(), top.end(), path.begin(), path.end());
  if (t != top.end()) return std::nullopt;
  fs::path rest;
  for (; p != path.end(); ++p) {
    // A trailing separator shows up as an empty last component, and joining it would carry the
    // separator over.
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

}  // namespace

// `mount_` is declared before `state_`, so it is built from `state` before that is moved away.
// Keep the members in this order.
View::View(fs::path state, std::optional<std::string> date, Volume volume, Tools tools)
    : mount_(state / names::kSnapshot),
      state_(std::move(state)),
      date_(std::move(date)),
      volume_(std::move(volume)),
      tools_(std::move(tools)) {}

View::~View() { release(); }

Result<std::shared_ptr<View>> View::take(const fs::path& state, const Tools& tools) {
  return take_within(state, kTakeWait, tools);
}

Result<std::shared_ptr<View>> View::take_within(const fs::path& state, std::chrono::nanoseconds wait,
                                                const Tools& tools) {
  std::optional<Volume> volume = tools.snapshots->volume_of(state);
  if (!volume) {
    return fail("Linux wouldn't make a local snapshot: the state folder isn't on a volume this user "
                "may snapshot");
  }
  uint64_t requested = tools.clock->unix_seconds();
  // Written before the request, so a failed write ends the take with no snapshot asked for.
  FL_CHECK(write_marker(state, fmt::format("taking {}", requested)));
  std::optional<Result<Made>> made = request_within(state, requested, wait, tools);
  // The marker is left in place, as the request is still running and its thread has the clean-up.
  if (!made) return fail(TooSlow{});
  // Either the request itself failed, or the tool ran but reported no date; the second case passes
  // on the tool's complaint.
  if (!*made || !(*made)->date) {
    remove_marker(state);
    if (!*made) return fail(made->error());
    return fail("Linux wouldn't make a local snapshot: {}",
                unicode::trim_white_space((*made)->complaint));
  }
  std::string date = *(*made)->date;
  FL_CHECK(write_marker(state, date));  // on failure the snapshot waits for the next tidy
  return std::make_shared<View>(state, std::move(date), std::move(*volume), tools);
}

std::optional<fs::path> View::map(const fs::path& live, dev_t device) const {
  if (device != volume_.device || released_.load() || !live.is_absolute()) return std::nullopt;
  std::optional<fs::path> rest = below(volume_.top, live);
  if (!rest) {
    // The walk may spell the volume's top through a link.
    std::error_code ec;
    // Only the parent is resolved: resolving the whole path would follow a link in its last
    // component and map to the link's target. A path ending in a separator has no filename, so its
    // parent is already the whole folder.
    fs::path folder = fs::canonical(live.parent_path(), ec);
    if (ec) return std::nullopt;
    rest = below(volume_.top, live.has_filename() ? folder / live.filename() : folder);
    if (!rest) return std::nullopt;
  }
  // Joining an empty rest would add a trailing separator to the volume's own top.
  return rest->empty() ? mount_ : mount_ / *rest;
}

void View::release() {
  // The exchange lets a single caller through, so an explicit release followed by the destructor
  // deletes once. A view without a date is still marked released, and `map` then gives nothing.
  if (released_.exchange(true) || !date_) return;
  unmount(state_);
  delete_later(state_, *date_, tools_);
}

bool can_take(const fs::path& state, const Tools& tools) {
  struct stat st {};
  // lstat doesn't follow links, so even a dangling link in the marker's place counts as a marker.
  if (::lstat((state / names::kSnapshotHeld).c_str(), &st) == 0) return false;
  return tools.snapshots->volume_of(state).has_value();
}

bool looks_busy(std::string_view name, const std::unordered_set<std::string>& busy) {
  // The busy names are matched exactly as given, before trailing separators are dropped and with
  // case respected.
  if (busy.contains(std::string(name))) return true;
  if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) return true;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "." || last == "..") return false;
  size_t dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".img" is not a disk image, while
  // "disk.old.IMG" yields "img" and is one.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = last.substr(dot + 1);
  if (!utf8::valid(extension)) return false;
  constexpr std::array<std::string_view, 10> kDiskImages = {
      "vdi", "vhd", "raw", "img", "hdd", "hds", "vmdk", "vhdx", "qcow2", "sparseimage"};
  std::string lowered = ascii::lowered(extension);
  return std::find(kDiskImages.begin(), kDiskImages.end(), lowered) != kDiskImages.end();
}

}  // namespace ferrolune::consistent
