#include "core/restore/choose.h"

#include <time.h>

#include <algorithm>
#include <array>

#include "base/error_kinds.h"
#include "base/visible.h"
#include "core/repo/blobs.h"
#include "core/restore/history.h"
#include "core/repo/reach.h"
#include "platform/host.h"

namespace ferrolune::restore {
namespace {

// The newest snapshot below `candidate` saved by the same computer.
const repo::Snapshot* older_of_same(const std::vector<repo::Snapshot>& list,
                                    const repo::Snapshot& candidate) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->seq < candidate.seq && it->owner() == candidate.owner()) return &*it;
  }
  return nullptr;
}

Result<void> guard_storage(repo::Repo& repo, const std::vector<repo::Snapshot>& list) {
  repo::Seen seen = repo.seen().allowing_for(repo);
  uint64_t newest = list.empty() ? 0 : list.back().seq;
  if (newest < seen.high_seq) {
    return fail(
        "storage's newest snapshot is {} but this computer has seen {}. It may have been rolled "
        "back, so what's left may not be your latest. Name a snapshot to restore it anyway",
        newest, seen.high_seq);
  }
  std::string unreadable;
  for (const std::string& key : repo.unreadable_snapshots()) {
    if (!key.starts_with(repo::kSnapshotsPrefix)) continue;
    if (!unreadable.empty()) unreadable += ", ";
    unreadable += key;
  }
  if (!unreadable.empty()) {
    return fail(
        "{} won't open, so what's left may not be your latest. Name a snapshot to restore it "
        "anyway",
        unreadable);
  }
  return {};
}

std::optional<Former> former_of(const repo::Repo& repo, const std::vector<repo::Snapshot>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->owner() != repo.computer_id() && repo.is_own(*it)) {
      return Former{At::naming(*it, list), it->seq, it->host, saved_before_set_up(repo, *it)};
    }
  }
  return std::nullopt;
}

// The completeness test of a choice: the local index, nothing to visit.
Result<bool> needs_missing_blobs(repo::Repo& repo, const repo::Snapshot& snapshot) {
  return reach::is_short(repo, *repo.index(), snapshot,
                         [](const Id16&) -> Result<void> { return {}; });
}

Result<Chosen> choose_newest(repo::Repo& repo, const ChoiceSeams& seams) {
  if (seams.catch_up) {
    Result<void> caught = seams.catch_up(repo::kNeverStop);
    if (!caught && !caught.error().is<control::Busy>()) return fail(caught.error());
  }
  std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(true));
  FL_CHECK(guard_storage(repo, list));
  std::optional<repo::Snapshot> own = repo.newest_own(list);
  if (!own) return fail(history::nothing_of_own(list));
  const IsShort is_short = seams.is_short ? seams.is_short : needs_missing_blobs;
  Chosen chosen;
  const repo::Snapshot* candidate = &*own;
  while (FL_TRY(is_short(repo, *candidate))) {
    if (!chosen.fell_back) chosen.passed_time = candidate->time_unix;
    chosen.fell_back = true;
    chosen.passed_over.push_back(candidate->seq);
    candidate = older_of_same(list, *candidate);
    if (!candidate) {
      return fail(
          "snapshot {} needs data that's gone, and that computer has nothing older. Name a "
          "snapshot to restore it anyway",
          chosen.passed_over.front());
    }
  }
  chosen.snapshot = *candidate;
  if (chosen.snapshot.owner() == repo.computer_id()) chosen.former = former_of(repo, list);
  return chosen;
}

}  // namespace

bool saved_before_set_up(const repo::Repo& repo, const repo::Snapshot& snapshot) {
  return snapshot.owner() != repo.computer_id() && repo.is_own(snapshot) &&
         snapshot.host == platform::host_name();
}

Result<Chosen> choose(repo::Repo& repo, const std::optional<At>& at, const ChoiceSeams& seams) {
  if (!at) return choose_newest(repo, seams);
  std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(true));
  Chosen chosen;
  chosen.snapshot = FL_TRY(at->pick_one(std::move(list)));
  // Saved under this computer's own name, there is no other name to give.
  const repo::Snapshot& s = chosen.snapshot;
  if (s.owner() != repo.computer_id() && s.host != platform::host_name()) chosen.whose = s.host;
  return chosen;
}

std::string snapshot_time_text(uint64_t unix_seconds) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return std::to_string(unix_seconds);
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {}, {}:{:02} {}", kMonths[static_cast<size_t>(local.tm_mon) % 12],
                     local.tm_mday, hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

std::optional<std::string> Chosen::note() const {
  if (whose) {
    return fmt::format("This is {}'s, from its snapshot {}.", visible::escaped(*whose),
                       snapshot.seq);
  }
  std::optional<std::string> fell;
  if (fell_back) {
    fell = fmt::format("The {} backup is missing data, so this came from {}, the newest complete one.",
                       snapshot_time_text(passed_time), snapshot_time_text(snapshot.time_unix));
  }
  std::optional<std::string> earlier;
  if (former && former->earlier_set_up) {
    earlier = fmt::format(
        "This is what this computer has saved under its current set-up. The last that an earlier "
        "set-up of this computer saved is snapshot {}, and `--at {}` restores that.",
        former->seq, former->naming);
  } else if (former) {
    earlier = fmt::format(
        "This is what this computer has saved. The last that {} saved is snapshot {}, and `--at "
        "{}` restores that.",
        former->host, former->seq, former->naming);
  }
  if (fell && earlier) return *fell + " " + *earlier;
  return fell ? fell : earlier;
}

}  // namespace ferrolune::restore
