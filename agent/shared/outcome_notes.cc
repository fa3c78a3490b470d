/*
 * Turns the outcome of passes and checks into small notes in the state folder, and reads one of
 * them back. A good pass writes last-good only when it is up to date, but takes away the full-disk
 * note either way. A check writes its whole record first, then one of two time notes, depending on
 * whether the report has problems.
 */
#include "agent/shared/outcome_notes.h"

#include <algorithm>
#include <iterator>

#include "agent/shared/agent_notes.h"
#include "core/restore/history.h"
#include "core/upkeep/check.h"

namespace ferrolune::daemon {

bool caught_up(bool saved, const backup::Progress& progress) {
  return saved || backup::Progress::read(progress.changing_files) == 0;
}

namespace {

// The names the other computers save under, each once, newest saver first.
std::vector<std::string> others_seen(const repo::Repo& repo) {
  // The list is read once and the own snapshots are picked out of it, so that other_computers
  // compares two views of the same listing.
  const std::vector<repo::Snapshot> all = repo.cached_snapshots();
  std::vector<repo::Snapshot> own;
  std::ranges::copy_if(all, std::back_inserter(own),
                       [&](const repo::Snapshot& s) { return repo.is_own(s); });
  std::vector<std::string> names;
  for (history::OtherComputer& other : history::other_computers(all, own)) {
    // A host that comes up twice keeps its first place: a, b, a becomes a, b, and the order
    // other_computers gave stands.
    if (std::ranges::find(names, other.host) == names.end()) names.push_back(std::move(other.host));
  }
  return names;
}

}  // namespace

void note_good_pass(const repo::Repo& repo, const repo::Snapshot& snapshot, bool up_to_date) {
  const std::filesystem::path& state_folder = repo.state_folder();
  // A pass that did not catch up leaves the earlier last-good note as it was, list of other
  // computers included.
  if (up_to_date) {
    write_last_good(state_folder, {.time = snapshot.time_unix,
                                   .files = snapshot.stats.files,
                                   .bytes = snapshot.stats.bytes,
                                   .others = others_seen(repo)});
  }
  remove_note(state_folder, note::kRoomWanted);
}

void note_room_wanted(const std::filesystem::path& state_folder,
                      const std::filesystem::path& place) {
  write_private_note(state_folder, note::kRoomWanted, place.string());
}

std::filesystem::path room_wanted_at(const std::filesystem::path& state_folder) {
  return read_private_note(state_folder, note::kRoomWanted);
}

records::LastCheck note_check(const std::filesystem::path& state_folder,
                              const check::CheckReport& report, uint64_t now) {
  const bool clean = !check::has_problems(report);
  records::LastCheck last;
  last.time = now;
  last.ok = clean;
  last.finished = true;
  last.packs_read = report.packs_read;
  last.cold_read = report.cold_read;
  last.cold_pending = report.cold_pending;
  last.blobs_verified = report.blobs_verified;
  // Vanished segments win over the general words when the report has both kinds of problem. A
  // clean check leaves the field as the record starts it.
  if (!clean) last.problem = std::string(report.vanished.empty() ? kCheckProblem : kVanishedProblem);
  write_last_check(state_folder, last);
  if (clean) {
    write_time_note(state_folder, note::kLastVerified, now);
  } else {
    // A check that fails at 10000 gives 13600 here. The time in last-verified stays that of the
    // last clean check.
    write_time_note(state_folder, note::kVerifyAfter, now + kCheckAgainAfter);
  }
  return last;
}

}  // namespace ferrolune::daemon
