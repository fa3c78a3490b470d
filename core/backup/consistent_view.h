// The consistent view of a pass: a read-only snapshot of the volume that
// holds the state folder (and with it the home folder), through which the
// walk reads a frozen copy of a busy file, and the test for files that
// should not be read live.
//
// `View::take_within` writes the marker "taking " and the time, asks the
// snapshot tool for a snapshot on a thread of its own and waits at most
// `wait` (2 s for `take`): a late tool gives consistent::TooSlow at once, and
// its thread cleans up alone when the tool ends (deleting the snapshot it
// made, or sweeping for it). A request that gave no snapshot removes the
// marker and fails with what the tool said. Otherwise the marker becomes the
// snapshot's date and the view is returned.
//
// `map` turns a live path on the view's volume into the same path inside the
// snapshot: the volume's top folder is stripped (as the path is spelt, else
// with its folder resolved) and the rest joined to the snapshot's place.
// Another device number, a relative path or a released view map to nothing.
//
// `release` lets go once, whoever calls it first: nothing is left mounted, and
// the snapshot's deletion starts on a thread that then removes the marker, so
// `can_take` stays false until the snapshot is gone. Dropping the last
// holder of a view releases it.
//
// `can_take`: no marker exists (no snapshot of ours is requested, held or
// waiting for deletion) and the tool can take a view of the state folder's
// volume.
//
// Thread-safety: a view is shared by reference count; map and release may be
// called from any thread at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "platform/consistent.h"

namespace ferrolune::consistent {

inline constexpr std::chrono::seconds kTakeWait{2};

class View {
 public:
  View(std::filesystem::path state, std::optional<std::string> date, Volume volume, Tools tools);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  static Result<std::shared_ptr<View>> take(const std::filesystem::path& state,
                                            const Tools& tools = Tools::system());
  static Result<std::shared_ptr<View>> take_within(const std::filesystem::path& state,
                                                   std::chrono::nanoseconds wait,
                                                   const Tools& tools = Tools::system());

  std::optional<std::filesystem::path> map(const std::filesystem::path& live, dev_t device) const;
  void release();

  const std::filesystem::path& mount() const { return mount_; }
  const std::optional<std::string>& date() const { return date_; }
  dev_t device() const { return volume_.device; }

 private:
  std::filesystem::path mount_;
  std::filesystem::path state_;
  std::optional<std::string> date_;
  Volume volume_;
  Tools tools_;
  std::atomic<bool> released_{false};
};

bool can_take(const std::filesystem::path& state, const Tools& tools = Tools::system());

// Whether a file should not be read live: its name (or path) is one of the
// caller's busy names, a database side file ("-wal", "-shm", "-journal"), or
// a disk image by its extension (ASCII case ignored).
bool looks_busy(std::string_view name, const std::unordered_set<std::string>& busy);

}  // namespace ferrolune::consistent
