// What the worker records after a pass: the log, the activity record, the
// status the app shows and the notes that outlive a restart. A failed pass
// keeps what it was to cover (its change set, or the owed full walk), so the
// retry loses nothing; a good one moves the notes forward.
#include <fmt/format.h>

#include "agent/run/update_start.h"
#include "agent/run/worker.h"
#include "agent/shared/failure_words.h"
#include "agent/shared/agent_notes.h"
#include "agent/shared/outcome_notes.h"
#include "agent/shared/pass_report.h"
#include "agent/state/prune_reason.h"
#include "agent/state/skip_tally.h"
#include "agent/state/startup_state.h"
#include "agent/state/upkeep_failure.h"
#include "base/error_kinds.h"
#include "base/utf8.h"
#include "core/repo/unsaved_packs.h"
#include "core/state/activity.h"
#include "core/state/loader.h"
#include "core/state/views.h"
#include "core/upkeep/trim.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;

std::string failure_text(const Error& error, const config::Config& settings,
                         const config::Home& home, uint64_t saved_bytes, bool left_behind) {
  return failure_words({.error = error, .settings = settings, .home = home,
                        .saved_bytes = saved_bytes, .left_behind = left_behind})
      .value_or(error.full());
}

void keep_carried(AgentState& state, WorkerState& worker,
                  std::optional<backup::ChangedSet> changes) {
  const size_t folders = changes ? changes->paths.size() + changes->rescan.size() : 0;
  worker.carried = std::move(changes);
  state.next_pass.update([&](NextPass& next) { next.carried = folders; });
}

namespace {

std::optional<TurnEnd> record_failure(AgentState& state, WorkerState& worker, LoopValues& loop,
                                      const Turn& turn, const Error& error) {
  if (error.has<control::Stopped>()) return std::nullopt;
  if (turn.full()) {
    worker.walk_owed_here = true;
    worker.rescan_pending = false;
    state.walk_owed = 0;
  } else {
    keep_carried(state, worker, turn.changes);
  }
  loop.shut_out = shut_out_by(error);
  const store::FolderAway* away = error.find<store::FolderAway>();
  loop.folder_away = away ? std::optional<fs::path>(away->folder) : std::nullopt;
  state.logs->say("failed", error.full());
  trial_pass_failed(state, error);
  const std::shared_ptr<backup::Progress> progress = state.progress.current();
  const uint64_t saved = progress ? backup::Progress::read(progress->bytes_uploaded) : 0;
  const std::string text = failure_text(error, loop.settings, state.home, saved,
                                        !repo::unsaved_packs(*state.repo).empty());
  const bool storage = is_storage_failure(error, loop.settings);
  const std::optional<std::string_view> waits_for = awaited(error, loop.settings);
  record_activity(state, activity::failed(text, state.clock));
  const std::optional<int64_t> offset = state.repo->store()->clock_offset();
  const uint64_t now = state.now();
  state.status.update([&](StatusGroup& s) {
    s.last_error = text;
    s.storage_failed = storage;
    s.waits_for = waits_for;
    s.clock_skew = clock_skew_of(offset, s.latest_since.value_or(0), now);
  });
  return failed_end(error);
}

// A pass that kept the snapshot but stored data again (mending what a check
// found damaged) did something, and says so.
std::string_view pass_kind(bool saved, const repo::SnapshotStats& st) {
  if (saved) return "saved";
  if (st.new_bytes != 0 || st.uploaded_bytes != 0) return "stored again for";
  return "nothing new since";
}

void log_pass(AgentState& state, const repo::Snapshot& snapshot, const backup::Progress& progress,
              bool saved) {
  const repo::SnapshotStats& st = snapshot.stats;
  state.logs->say("pass", fmt::format("{} snapshot {}: {} files read, {} bytes new, {} uploaded, "
                                      "{} skipped, {} errors, {:.1f} s",
                                      pass_kind(saved, st), snapshot.seq,
                                      backup::Progress::read(progress.files_read), st.new_bytes,
                                      st.uploaded_bytes, st.skipped, st.errors, st.seconds));
  const logs::Redactor& redact = state.logs->redactor();
  size_t lines = 0;
  for (const auto& [path, why] : progress.problems.copy()) {
    if (lines++ == kProblemLines) break;
    // Hashed as its text, as the doctor report hashes the activity's paths.
    state.logs->say("problem", fmt::format("{}: {}", redact.path(utf8::lossy(path)), why));
  }
  for (const backup::KeptOut& left : progress.kept_out_list.copy()) {
    state.logs->say("left", fmt::format("{}: {}", redact.path(left.path), left.reason));
  }
}

// The files the pass could not read, noted when they differ from the last
// pass's, so that the next pass tries them again.
void keep_unreadable(AgentState& state, const backup::Progress& progress) {
  std::vector<PathWhy> now = progress.unreadable_list.copy();
  bool changed = state.unreadable.update([&](std::vector<PathWhy>& kept) {
    if (kept == now) return false;
    kept = now;
    return true;
  });
  if (changed) write_unread_files(state.repo->keys(), state.state_folder(), now);
}

// After a full walk the pass's list replaces the waiting one; after a
// change-set pass what is new joins it.
template <class Item>
std::vector<Item> merged(const std::vector<Item>& kept, const std::vector<Item>& found, bool full,
                         std::vector<Item>* added) {
  std::vector<Item> out = full ? std::vector<Item>{} : kept;
  for (const Item& item : found) {
    auto same_path = [&](const Item& k) { return k.first == item.first; };
    const bool known = std::any_of(kept.begin(), kept.end(), same_path);
    if (!known && added) added->push_back(item);
    if (full || !known) out.push_back(item);
  }
  return out;
}

void keep_waiting_lists(AgentState& state, const backup::Progress& progress, bool full) {
  const keys::Keys& keys = state.repo->keys();
  const std::vector<PathSize> large = progress.waiting_for_ok.copy();
  std::optional<std::vector<PathSize>> new_large;
  state.large_waiting.update([&](std::vector<PathSize>& kept) {
    std::vector<PathSize> next = merged<PathSize>(kept, large, full, nullptr);
    if (next != kept) new_large = kept = std::move(next);
  });
  if (new_large) {
    write_large_files(keys, state.state_folder(), *new_large);
    state.announce();
  }
  const std::vector<PathWhy> marked = progress.newly_marked_folders.copy();
  std::vector<PathWhy> added;
  std::optional<std::vector<PathWhy>> new_marked;
  state.marked_waiting.update([&](std::vector<PathWhy>& kept) {
    std::vector<PathWhy> next = merged(kept, marked, full, &added);
    if (next != kept) new_marked = kept = std::move(next);
  });
  const logs::Redactor& redact = state.logs->redactor();
  for (const auto& [path, why] : added) {
    state.logs->say("marked",
                    fmt::format("{}: {}, still backed up until you say", redact.path(path), why));
  }
  if (new_marked) {
    write_marked(keys, state.state_folder(), *new_marked);
    state.announce();
  }
}

void keep_drives(AgentState& state, const LoopValues& loop) {
  std::vector<std::string> in_pass;
  for (const auto& volume : config::chosen_volumes(loop.settings)) in_pass.push_back(volume.id);
  const uint64_t now = state.now();
  state.drives.update([&](DrivesGroup& d) {
    if (d.state.after_pass(in_pass, d.history_span, now)) {
      d.state.save(state.state_folder(), state.repo->keys(), now);
    }
  });
}

// New rules: the cache keeps only what the new snapshot needs, the next
// upkeep prunes, and the skip tally starts over. Not for the first rules
// ever noted, which change nothing that was judged before.
void keep_rules(AgentState& state, const Turn& turn, const repo::Snapshot& snapshot) {
  if (!turn.rules_changed) return;
  const fs::path& folder = state.state_folder();
  write_private_note(folder, note::kRules, turn.rules);
  if (turn.previous_rules.empty()) return;
  (void)retention::trim_cache_to_reach(*state.repo, snapshot, *state.backup_control);
  note_next_prune(folder, 0, PruneWhy::LeftOut);
  discard_skip_tally(state);
}

// What the pass took in of a change to the settings file (a folder added to
// `sources`, say) is part of the settings chosen from now on, so that
// `settings` stops listing it as a difference. Under the agent's settings
// lock, as its settings commands write; a failure leaves it for the next
// pass.
void keep_taken_settings(AgentState& state, const config::Config& used) {
  MutexLock settings(state.settings_lock);
  (void)config::keep_taken(used, state.repo->keys(), state.home);
}

TurnEnd record_success(AgentState& state, WorkerState& worker, LoopValues& loop, const Turn& turn,
                       const repo::Snapshot& snapshot) {
  const std::shared_ptr<backup::Progress> progress = state.progress.current();
  const bool saved = !(turn.seq_before && *turn.seq_before == snapshot.seq);
  log_pass(state, snapshot, *progress, saved);
  // A pass that saved nothing new but met problems is dated now.
  if (auto entry = activity::of_pass(snapshot, report_of(*progress), turn.full(),
                                            saved, state.clock)) {
    record_activity(state, *entry);
  }
  keep_unreadable(state, *progress);
  keep_waiting_lists(state, *progress, turn.full());
  const fs::path& folder = state.state_folder();
  const bool up_to_date = caught_up(saved, *progress);
  note_good_pass(*state.repo, snapshot, up_to_date);
  record_good_snapshot(state, snapshot, up_to_date);
  keep_drives(state, loop);
  if (turn.cursor != 0) write_time_note(folder, note::kCursor, turn.cursor);
  keep_rules(state, turn, snapshot);
  keep_taken_settings(state, loop.settings);
  if (turn.full()) {
    // What a failed pass left is covered: the walk looked at everything.
    keep_carried(state, worker, std::nullopt);
    worker.walk_owed_here = false;
    worker.rescan_pending = false;
    worker.walked_at = state.clock.monotonic();
    worker.rescan_not_before = worker.walked_at + kRescanGap;
    state.walk_owed = 0;
    write_time_note(folder, note::kLastFullWalk, turn.decided_at);
    loop.last_full_walk = turn.decided_at;
  }
  loop.shut_out = false;
  loop.folder_away.reset();
  if (saved) trial_pass_saved(state);
  return TurnEnd::Saved;
}

}  // namespace

std::optional<TurnEnd> record_outcome(AgentState& state, WorkerState& worker, LoopValues& loop,
                                      const Turn& turn, const Result<repo::Snapshot>& result) {
  if (!result) return record_failure(state, worker, loop, turn, result.error());
  return record_success(state, worker, loop, turn, *result);
}

}  // namespace ferrolune::daemon
