// Consistent views for backup passes: what they leave in the state folder,
// and how it is cleaned up. The view itself (taking, mapping, letting go) is
// built on these in the backup engine.
//
// The marker "snapshot-held" carries a view's state across threads and
// restarts: absent (no snapshot of ours is known), "taking " and the unix
// time a snapshot was requested (its date not yet known), or the date of a
// snapshot that exists and is not yet deleted. The snapshot itself lives at
// "snapshot" in the state folder; clones of busy files in "clones".
//
// Only this program's own snapshot is ever deleted: the one at its place in
// the state folder, found there by the snapshot tool, and only when its date
// is the one the marker names or lies in the ten minutes after a request
// whose date was never learnt.
//
//   tidy             at opening (the backup locked by the caller): clears an
//                    ordinary leftover at the snapshot's place, finishes what
//                    the marker says was left undone (a sweep once ten
//                    minutes have passed since a request, or the deletion of
//                    a dated snapshot, on threads nobody joins), deletes a
//                    snapshot of ours that no marker names, and empties the
//                    clones folder. Fails only when "clones" cannot be
//                    removed or made again. Nothing on another volume (a
//                    mount, the snapshot itself) is entered by the clearing.
//   let_go_for_good  before the state folder is removed: deletes the
//                    snapshot on the caller's thread, then refuses while
//                    something else than the state folder's own volume is
//                    still at the snapshot's place.
//   sweep            deletes our snapshot when its date lies between the
//                    request time T and T + 600 s, then removes the marker.
//   delete_later     on a thread nobody joins: deletes our snapshot when it
//                    carries `date`, then removes the marker.
//
// Thread-safety: no state of their own; the tools are shared by reference
// count, so work left running on a detached thread keeps them alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/sleeper.h"
#include "platform/snapshot_tool.h"

namespace ferrolune::consistent {

// A request for a snapshot whose date never came is looked for in the ten
// minutes after it.
inline constexpr uint64_t kSweepWindowSeconds = 600;
inline constexpr std::chrono::seconds kMakeLimit{600};
inline constexpr std::chrono::seconds kDeleteLimit{1800};

// What the consistent view works with; production passes `Tools::system()`.
struct Tools {
  std::shared_ptr<const SnapshotTool> snapshots;
  std::shared_ptr<const platform::Clock> clock;
  std::shared_ptr<const platform::Sleeper> sleeper;
  // Runs work that nobody waits for (a detached thread in production).
  std::function<void(std::function<void()>)> detach;

  static Tools system();
};

Result<void> tidy(const std::filesystem::path& state_folder, const Tools& tools = Tools::system());
Result<void> let_go_for_good(const std::filesystem::path& state_folder,
                             const Tools& tools = Tools::system());

void sweep(const std::filesystem::path& state_folder, uint64_t requested, const Tools& tools);
void sweep_later(const std::filesystem::path& state_folder, uint64_t requested, const Tools& tools);
void delete_later(const std::filesystem::path& state_folder, std::string date, const Tools& tools);

// The time of a "taking " marker: seven characters "taking " and then text
// that, trimmed, is an unsigned decimal number (a leading "+" allowed).
std::optional<uint64_t> taking_since(const std::filesystem::path& state_folder);
std::optional<uint64_t> parse_taking(std::string_view marker);
// The marker read as text; none when it is missing or not UTF-8.
std::optional<std::string> read_marker(const std::filesystem::path& state_folder);
void remove_marker(const std::filesystem::path& state_folder);

// A date of the snapshot listing that a sweep for a request at `requested`
// takes: as long as a snapshot date, only digits and "-", and between the
// dates of `requested` and `requested` + 600 s inclusive.
bool in_sweep_window(std::string_view date, uint64_t requested);

// Nothing is mounted at the snapshot's place on this system; what an earlier
// run left there on the state folder's own volume is removed, while the
// snapshot (a volume of its own) stays for its deletion.
void unmount(const std::filesystem::path& state_folder);

}  // namespace ferrolune::consistent
