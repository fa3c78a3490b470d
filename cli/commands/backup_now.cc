/*
 * Starts a backup by asking the agent, or runs the pass in this process when no agent replies.
 * With the agent, the command reports what it answered and returns without waiting for the pass.
 * In this process, one `Progress` is filled by the pass, read by the progress line and read again
 * for the summary, while one `Control` carries the stop signals and the pacing. Success and
 * failure are both recorded in the backup's state before the command reports them.
 */
#include "cli/commands/backup_now.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "agent/shared/failure_words.h"
#include "agent/shared/outcome_notes.h"
#include "agent/shared/open_local.h"
#include "agent/shared/pass_config.h"
#include "base/visible.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/progress_line.h"
#include "cli/commands/pass_record.h"
#include "cli/commands/print_json.h"
#include "cli/console/stop_signals.h"
#include "core/backup/pass.h"
#include "core/json/json_record.h"
#include "core/records/shapes.h"
#include "core/repo/unsaved_packs.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/state_folder.h"
#include "core/state/views.h"

namespace ferrolune::main {

using cli::print;

namespace {

// Caps each of the summary's two lists separately, so up to 20 items can be named in all.
constexpr size_t kItemsShown = 10;
constexpr std::string_view kInBackground =
    "Backing up in the background. `ferrolune status` shows progress.\n";
constexpr std::string_view kLastFailed = "The last backup failed.";

bool is_local(const config::Config& config) {
  return std::holds_alternative<config::LocalStore>(config.store);
}

std::string progress_line(const backup::Progress& progress) {
  using P = backup::Progress;
  // The four counters are read one after another while the pass goes on, so they needn't all
  // belong to the same moment.
  return fmt::format("{}, {} read, {} new, {} uploaded   ",
                     files_text(P::read(progress.files_seen)),
                     format_size(P::read(progress.bytes_read)),
                     format_size(P::read(progress.bytes_new)),
                     format_size(P::read(progress.bytes_uploaded)));
}

// What the agent answered a run: the hold's note or the background
// sentence, then the last pass's failure; as one JSON object for scripts.
Result<void> say_taken(const records::RunReply& reply, bool json, bool full) {
  if (json) {
    return print_json(records::BackupNowShown{full, reply.hold, true, reply.last_error});
  }
  const std::optional<records::Hold>& hold = reply.hold;
  // A hold without a note gets the background sentence too; only a note replaces it.
  print(hold && hold->note ? *hold->note + "\n" : std::string(kInBackground));
  if (reply.last_error) print(fmt::format("{} {}\n", kLastFailed, visible::escaped(*reply.last_error)));
  return {};
}

}  // namespace

// Takes the totals from the snapshot and the names from `progress`, so both must come from the
// same pass.
std::string backup_summary(const repo::Snapshot& snapshot, double seconds,
                           const backup::Progress& progress) {
  const repo::SnapshotStats& stats = snapshot.stats;
  std::string out = fmt::format("Done in {:.1f}s. {}, {} protected, {} new.\n", seconds,
                                files_text(stats.files), format_size(stats.bytes),
                                format_size(stats.new_bytes));
  auto list = [&out](const std::vector<backup::PathNote>& items) {
    // Stops after `kItemsShown` and doesn't say how many were dropped; for unreadable items the
    // sentence above the list gives the full number.
    for (size_t i = 0; i < items.size() && i < kItemsShown; ++i) {
      const auto& [path, why] = items[i];
      out += fmt::format("  {}: {}\n", visible::escaped(visible::short_path(path)),
                         visible::escaped(visible::with_short_path(why, path)));
    }
  };
  // A file that kept changing was saved, or kept its earlier version: it is
  // named with what befell it, not counted among what couldn't be read.
  const uint64_t changing =
      std::min(stats.errors, backup::Progress::read(progress.changing_files));
  // With 5 errors of which 2 are changing files, 3 are unreadable. The `min` above keeps this
  // unsigned subtraction from wrapping: 1 error and 2 changing files give 1 and 0.
  const uint64_t unreadable = stats.errors - changing;
  if (unreadable != 0) {
    bool one = unreadable == 1;
    out += fmt::format(
        "{} couldn't be read, so the backup keeps any earlier versions of {}. The next full "
        "walk tries again: run `ferrolune backup-now --full`, or wait for the weekly one.\n",
        one ? std::string("1 file or folder") : fmt::format("{} files or folders", unreadable),
        one ? "it" : "them");
    list(progress.unreadable_list.copy());
  }
  if (changing != 0) list(progress.changing_list.copy());
  return out;
}

Result<repo::Snapshot> show_backup_progress(repo::Repo& repo, const backup::BackupConfig& config,
                                            control::Control& control,
                                            backup::Progress& progress, bool json,
                                            uint64_t upload_limit_mbps) {
  // The line alone reads as a backup that hangs while the limit holds its
  // uploads back: said once, above it, with where the limit is lifted.
  auto text = [&progress, &control, upload_limit_mbps, said = false]() mutable {
    // `said` is the lambda's own state and lasts between calls, which is why the lambda is
    // `mutable`. A limit of 0 means there is none to mention.
    if (!said && upload_limit_mbps != 0 && control.held_by_limit()) {
      said = true;
      Result<std::filesystem::path> file = config::config_path(config::real_home());
      say_on_stderr(daemon::upload_limit_words(
          upload_limit_mbps, file ? file->string() : std::string("config.json")));
    }
    return std::optional(progress_line(progress));
  };
  // Kept, not cleared: the summary reads as what the line arrived at.
  const ProgressLine line{.shown = !json, .end = LineEnd::kKept, .text = text};
  // The pass and the line's text both hold references to `progress` and `control`, which the
  // caller must keep alive until this returns.
  return with_progress([&] { return backup::run(repo, config, control, progress); }, line);
}

// The order matters: signals are tied to the control before the backup is opened, pacing is set
// before the pass starts, and the pass is recorded before its result is printed.
Result<void> backup_in_foreground(const config::Config& config, bool json) {
  auto control = std::make_shared<control::Control>();
  stop_on_signals(control);
  repo::Repo::Ref repo = FL_TRY(daemon::refuse_while_taking_over(config));
  backup::BackupConfig pass = FL_TRY(daemon::pass_config(config, *repo));
  backup::Progress progress;
  // Automatic throttling is left off for a local folder whatever the setting says; the upload
  // limit is passed on in both cases.
  control::apply_pacing(*control, config.upload_limit_mbps, config.auto_throttle && !is_local(config));
  auto start = std::chrono::steady_clock::now();
  // Has to be read before the pass. If it is 41 and the pass returns snapshot 42, something was
  // saved; if the pass returns 41 again, nothing new was.
  uint64_t seq_before = repo->high_seq();

  Result<repo::Snapshot> done =
      show_backup_progress(*repo, pass, *control, progress, json, config.upload_limit_mbps);
  if (!done) {
    // Plain words are not available for every error. Where there are none, the record gets the
    // error's full text and the caller gets the error itself.
    std::optional<std::string> words = daemon::failure_words(
        {.error = done.error(), .settings = config, .home = config::real_home(),
         .saved_bytes = backup::Progress::read(progress.bytes_uploaded),
         .left_behind = !repo::unsaved_packs(*repo).empty(), .retried = false});
    record_failed_pass(*repo, words.value_or(done.error().full()));
    if (daemon::is_disk_full(done.error())) {
      // The place that ran out of room is noted only when it can be worked out; the command fails
      // either way.
      if (auto place = daemon::full_disk_place(done.error(), config, config::real_home())) {
        daemon::note_room_wanted(repo->state_folder(), *place);
      }
    }
    if (words) return fail(Error::text(std::move(*words)));
    return fail(done.error());
  }
  const repo::Snapshot& snapshot = *done;
  const bool saved = snapshot.seq > seq_before;
  record_pass(*repo, snapshot, report_of(progress), saved, daemon::caught_up(saved, progress));
  // As after the agent's passes: what this one took in is no longer a
  // difference from the settings chosen.
  (void)config::keep_taken(config, repo->keys());
  if (json) {
    print(FL_TRY(json::serialize_json(snapshot.stats)) + "\n");
    return {};
  }
  // Counted from after the backup was opened, so it covers the pass and its recording but not the
  // opening.
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  print(backup_summary(snapshot, seconds, progress));
  return {};
}

Result<void> backup_now(bool json, bool full) {
  // Settings that don't load are passed over here, since the agent may still answer. If it
  // doesn't, the checked load below returns the failure.
  if (Result<config::Config> loaded = config::load_unchecked(); loaded) {
    keys::Keys keys = FL_TRY(keychain::load_keys());
    // Stops before the agent is asked, so while the words are pending neither route starts a
    // backup.
    if (config::words_pending(keys)) return fail(Error::text(std::string(kWordsFirst)));
  }
  std::optional<records::RunReply> reply = FL_TRY(ask_briefly<records::Cmd::Run>({full}));
  if (reply) return say_taken(*reply, json, full);
  config::Config config = FL_TRY(config::load_checked());
  return backup_in_foreground(config, json);
}

}  // namespace ferrolune::main
