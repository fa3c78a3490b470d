/*
 * Answers look-ups by calling the shared lookup helpers on the agent's repository handle and
 * adding what the running agent knows: its home folder, the last pass's progress, and whether the
 * client is still there. Failures go back as a Result, which the dispatcher turns into an error
 * reply.
 */
#include "agent/commands/browse_commands.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/commands/peer.h"
#include "agent/shared/lookups.h"
#include "agent/shared/search.h"
#include "agent/shared/upkeep.h"
#include "core/json/json_record.h"
#include "core/restore/history.h"
#include "core/state/loader.h"
#include "platform/memory.h"

namespace ferrolune::daemon {
namespace {

Error missing(std::string_view text) { return Error::text(std::string(text)); }

// Whether the last pass found `path` changing throughout its reads.
bool kept_changing(const backup::Progress& progress, std::string_view path) {
  // Compared part by part rather than as raw text, so spellings that split into the same parts
  // count as one path.
  const std::vector<std::string_view> asked = history::path_parts(path);
  // Walks a copy, so the list itself isn't tied up during the comparisons. The copy lives until
  // the loop ends, which the string views cut from `changing` depend on.
  for (const auto& [changing, why] : progress.changing_list.copy()) {
    if (history::path_parts(changing) == asked) return true;
  }
  return false;
}

}  // namespace

Result<records::SnapshotsReply> snapshots_reply(AgentState& state, const records::NoKeys& request) {
  return snapshots_for(*state.repo, request);
}

Result<records::LsReply> ls_reply(AgentState& state, const records::LsRequest& request) {
  repo::Repo& repo = *state.repo;
  ReaderLock hold(repo.work_lock());
  // Read once, under the lock, and used both to choose the snapshot and to list it, so the two
  // steps can't disagree about which snapshots exist.
  const std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(true));
  repo::Snapshot chosen = FL_TRY(snapshot_to_list(
      repo, list, restore::At::named(request.seq, request.snapshot), request.time));
  return listing_of(repo, list, chosen, request);
}

Result<history::FileHistory> versions_reply(AgentState& state,
                                            const records::VersionsRequest& request) {
  history::FileHistory found = FL_TRY(versions_for(*state.repo, state.home, request));
  // Filled in after the lookup because it comes from the pass's progress, not from the backup.
  found.kept_changing = kept_changing(*state.progress.current(), *request.path);
  return found;
}

Result<records::SavedReply> saved_reply(AgentState& state, const records::SavedRequest& c) {
  ReaderLock hold(state.repo->work_lock());
  // Guards the dereference below; a request without a path is answered with the which-file
  // message.
  if (!c.path) return fail(missing(kWhichFile));
  return saved_of(*state.repo, *c.path);
}

Result<history::Found> search_reply(AgentState& state, const records::SearchRequest& request,
                                    const Asking& asking) {
  const int peer = asking.peek_fd;
  Result<history::Found> found =
      search_for(*state.repo, request, [peer] { return client_gone(peer); });
  // A search may have held many trees; whatever its outcome, the memory
  // goes back now rather than at the allocator's leisure.
  platform::give_memory_back();
  if (!found) return fail(std::move(found).error());
  // Edits the result in place, so it has to follow the failure check.
  keep_exact_paths(*found);
  return found;
}

}  // namespace ferrolune::daemon
