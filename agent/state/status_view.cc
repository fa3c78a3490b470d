// Gathering the status reply's copy of the state, one group at a time.
#include <unistd.h>

#include <cmath>

#include "agent/shared/agent_notes.h"
#include "agent/state/hold.h"
#include "agent/state/reply_lists.h"
#include "agent/state/status_reply.h"
#include "core/state/state_folder.h"
#include "platform/inotify_limit.h"

namespace ferrolune::daemon {

namespace {

using backup::Progress;

// Raises the first backup's bytes done to what the running pass has read;
// the state keeps the raised record once its note is written.
std::optional<records::FirstBackup> first_backup_now(AgentState& state, const Progress& progress) {
  // Works on a copy, so the group's lock isn't held while the note is written below.
  std::optional<records::FirstBackup> record = state.first_backup.copy();
  if (!record) return record;
  const uint64_t read = Progress::read(progress.bytes_read);
  // The figure only rises: with 500 on record and 300 read, 500 stays and no note is written; with
  // 700 read, the record goes to 700.
  if (read <= record->done) return record;
  record->done = read;
  // When the note can't be written, this reply still shows the raised figure, but the state keeps
  // the old one, so a later reply can try the write again.
  if (write_first_backup(state.state_folder(), *record)) {
    state.first_backup.update([&](std::optional<records::FirstBackup>& kept) {
      // The lock was free during the write: the record may have been cleared, replaced by one for
      // another `of`, or raised further by another connection, so all three are checked again
      // before the raise.
      if (kept && kept->of == record->of && kept->done < read) kept->done = read;
    });
  }
  return record;
}

RunCounts run_counts(AgentState& state, const Progress& p) {
  RunCounts r;
  static_cast<backup::Counts&>(r) = p.counts();
  if (std::optional<std::chrono::nanoseconds> start = state.pass_started.copy()) {
    // The monotonic clock keeps the run time right when the wall clock is set during a pass.
    double seconds = std::chrono::duration<double>(state.clock.monotonic() - *start).count();
    if (std::isfinite(seconds)) r.elapsed_seconds = seconds < 0 ? 0.0 : seconds;
  }
  return r;
}

std::optional<records::JobProgressShown> job_progress_shown(const upkeep::JobProgress* p) {
  if (p == nullptr) return std::nullopt;
  return records::JobProgressShown{p->packs_done.load(), p->packs_total.load(),
                                   p->bytes_done.load(), p->bytes_total.load()};
}

// The lists, the drives and what the watcher holds.
void add_lists(AgentState& state, StatusView& v, uint64_t now) {
  v.networks = state.networks.copy();
  // Summed under the lock, so the list itself needn't be copied.
  state.large_waiting.read([&](const std::vector<PathSize>& large) {
    v.large_files = large.size();
    for (const PathSize& item : large) v.large_bytes += item.second;
  });
  v.access = state.access.copy();
  v.marked = state.marked_waiting.read([](const std::vector<PathWhy>& m) { return m.size(); });
  v.instruction = state.instruction_note.copy();
  // The copied pointer keeps the watcher alive through these calls even if the state lets go of it
  // meanwhile.
  if (std::shared_ptr<watch::Watcher> watcher = state.watcher.copy()) {
    std::tie(v.changed_folders, v.changes_since) = watcher->waiting();
    const watch::Coverage reach = watcher->coverage();
    v.watch = WatchView{.watched = reach.watched,
                        .unwatched = reach.unwatched,
                        .limit = platform::inotify_watch_limit(),
                        .watcher = true,
                        .instance_limit = std::nullopt};
  } else if (state.no_watcher) {
    v.watch = WatchView{.watched = 0,
                        .unwatched = true,
                        .limit = platform::inotify_watch_limit(),
                        .watcher = false,
                        .instance_limit = platform::inotify_instance_limit()};
  }
  // Both are read under one lock, so the history span and the drives belong to the same moment.
  state.drives.read([&](const DrivesGroup& d) {
    v.history_span = d.history_span;
    v.drives = collect_drive_records(d, now);
  });
  v.skipped_summary = state.skipped_summary.copy();
}

}  // namespace

StatusView view_of(AgentState& state) {
  StatusView v;
  const uint64_t now = state.now();
  v.status = state.status.copy();
  // One pointer serves the first backup, the counters and the problems, so all three describe the
  // same pass even if a new one starts meanwhile.
  std::shared_ptr<Progress> progress = state.progress.current();
  // Needs the status copied above: after a success the first backup is over, so its record is
  // neither shown nor raised.
  if (!v.status.last_success) v.first_backup = first_backup_now(state, *progress);
  v.run = run_counts(state, *progress);
  v.job = state.job.copy();
  // The temporary copy lives to the end of this statement, which keeps the counters valid while
  // they're read.
  v.job_progress = job_progress_shown(state.job_progress.copy().get());
  v.problems = collect_path_whys(progress->problems.copy(), state.unreadable.copy(), kProblemsShown);
  v.copied = state.repo->copied();
  v.conditions = state.conditions.copy();
  v.quiet_hours = state.quiet_hours.copy();
  v.hold = hold_now(state);
  add_lists(state, v, now);
  v.settings = settings_view(state.home);
  if (Result<std::filesystem::path> file = config::config_path(state.home)) {
    v.settings_file = file->string();
  }

  v.control_paused = state.backup_control->state() == control::State::Paused;
  v.giving_way = state.backup_control->giving_way();
  v.giving_way_now = state.backup_control->giving_way_now();
  v.held_by_limit = state.backup_control->held_by_limit();
  v.auto_throttle = state.auto_throttle;
  v.queued = state.prune_queued;
  v.skipped_counting = state.skip_counting;
  if (state.update) {
    v.update = state.update->status(now);
    v.restart_waiting = state.update->restart_waiting;
  }
  v.next_pass = state.next_pass.copy();
  v.walk_owed = state.walk_owed;
  v.upload_limit = state.upload_limit;
  v.unreadable = state.repo->unreadable();
  v.low_disk = state.repo->low_space();
  v.storage_wait = storage_wait(*state.repo->store(), state.clock);
  v.key_fingerprint = state.repo->keys().fingerprint();
  v.engine_path = engine_path();
  v.pid = static_cast<uint64_t>(::getpid());
  v.version = state.version;
  return v;
}

// The time is read apart from the one `view_of` used for the drives and the update, so the two can
// differ slightly.
records::StatusReply status_record(AgentState& state) { return status_of(view_of(state), state.now()); }

json::Value status_reply(AgentState& state) { return build_status(view_of(state), state.now()); }

}  // namespace ferrolune::daemon
