#include "agent/commands/browse_commands.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/commands/peer.h"
#include "agent/commands/request_keys.h"
#include "agent/shared/lookups.h"
#include "agent/shared/search.h"
#include "agent/shared/upkeep.h"
#include "core/json/json_record.h"
#include "core/state/loader.h"
#include "platform/memory.h"

namespace ferrolune::daemon {
namespace {

Error missing(std::string_view text) { return Error::text(std::string(text)); }

}  // namespace

// Every snapshot as stored, lowest seq first, and the short list the app
// shows, newest first.
Result<json::Value> snapshots_reply(AgentState& state, const records::Command&) {
  std::vector<repo::Snapshot> list = FL_TRY(state.repo->snapshots(true));
  json::Value shown = json::Value::array();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    shown.push_back({{"seq", it->seq},
                     {"time", it->time_unix},
                     {"files", it->stats.files},
                     {"bytes", it->stats.bytes}});
  }
  json::Value records = FL_TRY(json::serialize_value(list));
  return json::Value{{"records", std::move(records)}, {"snapshots", std::move(shown)}};
}

Result<json::Value> ls_reply(AgentState& state, const records::Command& c) {
  repo::Repo& repo = *state.repo;
  ReaderLock hold(repo.work_lock());
  std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(true));
  repo::Snapshot chosen =
      FL_TRY(snapshot_to_list(repo, std::move(list), point_of(c), unsigned_key(c.rest, "time")));
  // Without a path, the first backed-up folder; a snapshot without any asks
  // for the empty path, which no folder holds.
  std::string path = c.path.value_or(chosen.roots.empty() ? "" : chosen.roots.front().path);
  std::vector<json::Value> entries = FL_TRY(folder_in_version(repo, chosen, path));
  return json::Value{{"entries", std::move(entries)},
                     {"path", std::move(path)},
                     {"roots", root_paths(chosen.roots)},
                     {"seq", chosen.seq}};
}

Result<json::Value> versions_reply(AgentState& state, const records::Command& c) {
  if (!c.path) return fail(missing(kWhichFile));
  config::Config config = FL_TRY(config::load_unchecked(state.home));
  history::FileHistory found = FL_TRY(versions_of(*state.repo, retention_of(config), *c.path));
  return json::serialize_value(found);
}

Result<records::SavedReply> saved_reply(AgentState& state, const records::SavedRequest& c) {
  ReaderLock hold(state.repo->work_lock());
  if (!c.path) return fail(missing(kWhichFile));
  return saved_of(*state.repo, *c.path);
}

Result<json::Value> search_reply(AgentState& state, const records::Command& c,
                                 const Asking& asking) {
  std::optional<std::string> query = text_key(c.rest, "query");
  if (!query) return fail(missing(kWhatToLookFor));
  const int peer = asking.peek_fd;
  Result<history::Found> found = search(*state.repo, *query, point_of(c),
                                        unsigned_key(c.rest, "limit"),
                                        [peer] { return client_gone(peer); });
  // A search may have held many trees; whatever its outcome, the memory
  // goes back now rather than at the allocator's leisure.
  platform::give_memory_back();
  if (!found) return fail(std::move(found).error());
  keep_exact_paths(*found);
  return json::serialize_value(*found);
}

}  // namespace ferrolune::daemon
