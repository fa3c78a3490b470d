// What this computer has seen of the backup in storage, as a value detached
// from the handle, and how a listing of storage compares with it.
//
// Each computer remembers, in its state folder and never in storage, the
// highest snapshot sequence number and the names of the snapshots it has
// seen. A listing that shows less (a lower newest number, or seen names gone)
// looks like storage rolled back: backup passes and prunes stop on the texts
// given here. Markers of snapshots taken back or pruned explain some of what
// went; `allowing_for` leaves those out.
//
// The memory itself lives in the handle (repo.h: seen, rollback, behind,
// trust_storage, trust_clock). A Seen is a copy taken at one moment; later
// changes do not reach it. Plain value; thread-safe as values are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/repo/snapshot.h"
#include "platform/clock.h"

namespace ferrolune::repo {

class Repo;

struct Seen {
  std::set<std::string> snapshots;
  uint64_t high_seq = 0;

  // Without the snapshots that the markers this handle has read say were
  // taken back or pruned; a taken-back snapshot that was the newest seen
  // lowers the high seq by one.
  Seen allowing_for(const Repo& repo) const;
  // How storage, as `listing` (sorted oldest first) shows it, is behind what
  // was seen; none when it is not. A lower newest number wins over names
  // gone missing.
  std::optional<std::string> rollback(const std::vector<Snapshot>& listing) const;
  // Only whether the newest number is lower; missing names are not looked at.
  std::optional<std::string> behind(const std::vector<Snapshot>& listing) const;
};

// The boot session and the whole seconds since boot, which the prune keeps
// beside its last judgment to tell time that passed from a clock that was
// set: the boot session id read from `boot_id_file` followed by ".0", and
// the clock's time since boot (suspended time included). None when the id
// cannot be read or is empty.
std::optional<std::pair<std::string, uint64_t>> boot_and_uptime(
    const std::filesystem::path& boot_id_file, const platform::Clock& clock);

}  // namespace ferrolune::repo
