#include "cli/commands/pass_record.h"

#include <fmt/format.h>

#include "agent/shared/outcome_notes.h"
#include "agent/shared/pass_report.h"
#include "core/state/activity.h"
#include "core/state/logs.h"

namespace ferrolune::main {
namespace {

void say(const repo::Repo& repo, std::string_view kind, std::string_view text) {
  logs::Logs log(logs::folder_in(repo.state_folder()), logs::Redactor::of(repo.keys()));
  log.say(kind, text);
}

}  // namespace

void record_failed_pass(const repo::Repo& repo, const std::string& text) {
  say(repo, "failed", text);
  // The record is a courtesy to the person; the failure itself is what the
  // command reports.
  (void)activity::add(repo.state_folder(), repo.keys(), activity::failed(text));
}

activity::PassReport report_of(const backup::Progress& progress) {
  return daemon::report_of(progress);
}

void record_pass(const repo::Repo& repo, const repo::Snapshot& snapshot,
                 const activity::PassReport& report, bool saved_new, bool up_to_date) {
  say(repo, "pass",
      fmt::format("snapshot {}: {} files read, {} bytes new, {} errors", snapshot.seq,
                  report.files_saved, snapshot.stats.new_bytes, snapshot.stats.errors));
  if (auto entry = activity::of_pass(snapshot, report, true, saved_new)) {
    (void)activity::add(repo.state_folder(), repo.keys(), *entry);
  }
  // An agent that starts while storage is out of reach shows it as the last
  // backup this computer knows.
  daemon::note_good_pass(repo, snapshot, up_to_date);
}

}  // namespace ferrolune::main
