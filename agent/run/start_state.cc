/*
 * Fills the freshly built state from one snapshot listing and the notes in the state folder, in a
 * single pass from top to bottom. The same listing answers whether storage was rolled back, the
 * folder restored or copied, and which snapshot is newest, so those answers agree with each other.
 * The rollback answer is taken first but goes into the status after the last success and the
 * drives are loaded.
 */
#include "agent/run/start_state.h"

#include <fmt/format.h>

#include "agent/shared/agent_notes.h"
#include "agent/state/skip_tally.h"
#include "agent/state/startup_state.h"
#include "core/backup/surroundings.h"

namespace ferrolune::daemon {
namespace {

// No answer stays apart from a no: nullopt gives Unknown, while false gives No.
Access access_of(std::optional<bool> answer) {
  if (!answer) return Access::Unknown;
  return *answer ? Access::Yes : Access::No;
}

}  // namespace

std::string rolled_back_error(const std::string& rollback) {
  return fmt::format(
      "{}. It may have been rolled back. If you moved or restored it yourself, accept what's "
      "there with `ferrolune trust`",
      rollback);
}

void fill_start_state(AgentState& state, const config::Config& config,
                      const std::vector<repo::Snapshot>& listing) {
  repo::Repo& repo = *state.repo;
  const std::filesystem::path& folder = state.state_folder();
  const std::optional<std::string> rollback = repo.rollback(listing);
  if (repo.notice_restored(listing)) remove_note(folder, note::kCursor);
  if (const std::optional<repo::Copied> copied = repo.copied()) {
    std::optional<std::string> host = copied_from_host(listing, *copied);
    state.status.update([&](StatusGroup& s) { s.copied_from_host = std::move(host); });
  }
  const std::optional<repo::Snapshot> newest = repo.latest_of(listing);
  remove_note(folder, note::kSkippedJson);
  state.skipped_summary.set(load_skipped_summary(repo.keys(), folder));

  load_waiting_lists(state);
  load_last_success(state, newest);
  if (newest) adopt_snapshot_drives(state, *newest);
  // The rollback text takes the place of the last error, and storage_failed is cleared in the same
  // update, so a reader doesn't see one without the other.
  if (rollback) {
    state.status.update([&](StatusGroup& s) {
      s.last_error = rolled_back_error(*rollback);
      s.storage_failed = false;
    });
  }
  load_check_state(state);
  start_first_backup(state, config);
  // A note of access missing is from another system: Linux keeps no program
  // out of its user's folders.
  state.access.set(access_of(surroundings::full_disk_access()));
  remove_note(folder, note::kNoDiskAccess);
  write_time_note(folder, note::kLastFullWalk, 0);
}

}  // namespace ferrolune::daemon
