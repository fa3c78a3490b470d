// Two parts of the prune that deal with storage changing behind its back.
//
// Stray packs: pack objects that no index segment lists, left by an
// interrupted backup or prune. The note stray-packs remembers when this
// computer first saw each ("{key} {unix time}\n"); a stray is deleted once
// it has been stray for 30 days, or at once when a prune had scheduled its
// deletion ("{key} 0"). A note that does not open or parse only delays.
//
// Renewal and recheck: before each deletion the prune keeps its lease; once
// 20 minutes have passed since the last renewal it renews it and checks
// that no other computer removed index segments or added snapshots
// meanwhile, and stops with control::Busy if one did. The listings happen
// only on renewal.
//
// Thread-safety: used from the prune's own thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/index/index.h"
#include "core/repo/repo.h"
#include "core/store/store.h"
#include "core/upkeep/prune_lease.h"

namespace ferrolune::retention {

inline constexpr std::string_view kStrayNote = "stray-packs";
inline constexpr uint64_t kStrayWait = 2'592'000;
inline constexpr uint64_t kRenewEvery = 1'200;

struct Strays {
  std::vector<store::ObjectInfo> due;  // to delete in this prune
  std::vector<std::string> waiting;    // "{key} {first seen}" lines
};

// The listed pack objects that `side` does not know, judged against the
// note at `now` (the system clock, uncorrected). With `only`, those it names
// are due at once and every other one waits, however long it has.
Strays stray_packs(const repo::Repo& repo, const index::Index& side,
                   const std::vector<store::ObjectInfo>& listing, uint64_t now,
                   const std::set<Id16>* only = nullptr);

// One pack the prune means to delete.
struct Doomed {
  pack::Tier tier = pack::Tier::Meta;
  Id16 id{};
  uint64_t size = 0;
};

// Writes the note: every pack about to be deleted and every due stray as
// scheduled, then the waiting lines. A failure to write is dropped: it only
// delays the deletion of what a stopped prune leaves.
void write_stray_note(const repo::Repo& repo, const std::vector<Doomed>& doomed,
                      const Strays& strays);

// What the prune knows of storage when its deletions begin.
struct Recheck {
  repo::Repo& repo;
  PruneLease& lease;
  std::set<std::string> segments;   // names, without "index/"
  std::set<std::string> snapshots;  // ids
  bool changed = false;  // the last renewal found known segments missing
};

Result<void> renew_and_recheck(Recheck& recheck);
// Whether "snapshots/" lists no snapshot object outside `known`; objects
// that have gone do not count.
Result<bool> snapshots_unchanged(store::Store& store, const std::set<std::string>& known);
// The names of the listed index segments.
Result<std::set<std::string>> listed_segments(store::Store& store);

}  // namespace ferrolune::retention
