/*
 * Takes a restore's status from start to end: restore_begun makes a fresh record, copy_counts
 * brings its numbers up to date, and restore_over or restore_broke closes it. The `active` flag
 * ties them together, since restore_broke acts only while it is set and so leaves a result written
 * by restore_over as it is.
 */
#include "agent/state/restore_status.h"

#include <utility>
#include <variant>

#include "agent/shared/restore_stopped.h"
#include "base/error_kinds.h"

namespace ferrolune::daemon {

records::Outcome outcome_record(const restore::Outcome& outcome) {
  if (const auto* waiting = std::get_if<restore::Waiting>(&outcome)) {
    return records::Waiting{waiting->packs_pending, waiting->packs_total};
  }
  // Waiting has returned above, so this relies on Done being the only other alternative; std::get
  // throws for anything else.
  const auto& done = std::get<restore::Done>(outcome);
  return records::Done{done.files,          done.bytes,    done.not_whole,
                       done.replaced,       done.links,    done.in_place,
                       done.in_place_bytes, done.links_in_place, done.not_whole_paths};
}

records::RestoreStatus restore_begun(std::optional<std::string> path, std::string dest,
                                     std::optional<std::string> from,
                                     std::optional<std::string> note) {
  records::RestoreStatus status;
  status.active = true;
  status.path = std::move(path);
  status.dest = std::move(dest);
  status.from = std::move(from);
  status.note = std::move(note);
  return status;
}

// Each counter is loaded by itself, so while the restore runs the four numbers can come from
// slightly different moments.
void copy_counts(records::RestoreStatus& status, const restore::RestoreProgress& progress) {
  status.bytes_done = progress.bytes_done.load();
  status.bytes_total = progress.bytes_total.load();
  status.files_done = progress.files_whole.load();
  status.files_total = progress.files.load();
}

records::FileRestoreShown file_restore_shown(const RunningFileRestore& running) {
  // Read without a check, so `progress` must not be null.
  const restore::RestoreProgress& p = *running.progress;
  return records::FileRestoreShown{running.dest,          running.path,
                                   p.files_whole.load(),  p.files.load(),
                                   p.bytes_done.load(),   p.bytes_total.load()};
}

void restore_over(records::RestoreStatus& status, const Result<restore::Outcome>& result,
                  const restore::RestoreProgress& progress) {
  status.active = false;
  copy_counts(status, progress);
  if (result) {
    status.outcome = outcome_record(*result);
    if (const auto* done = std::get_if<restore::Done>(&*result)) {
      status.set_finished(done->files, done->in_place);
    } else {
      status.waiting = true;
    }
    return;
  }
  if (const auto* incomplete = result.error().find<restore::Incomplete>()) {
    // Cleared first, so the list names just the files of this failure.
    status.failed.clear();
    for (const auto& [file, why] : incomplete->failed) status.add_failed(file, why);
  }
  // A stop is noted beside the error, not in its place: set_error below runs for every failure.
  if (result.error().has<control::Stopped>()) status.stopped = restore_stopped(progress);
  status.set_error(result.error());
}

void restore_broke(records::RestoreStatus& status) {
  if (!status.active) return;
  status.active = false;
  status.error = std::string(kStoppedUnexpectedly);
}

}  // namespace ferrolune::daemon
