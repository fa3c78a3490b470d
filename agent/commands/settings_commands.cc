#include "agent/commands/settings_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/commands/serve.h"
#include "agent/commands/settings_change.h"
#include "agent/shared/accept.h"
#include "agent/shared/agent_notes.h"
#include "agent/state/settings_apply.h"
#include "agent/state/status_reply.h"
#include "core/select/reasons.h"
#include "core/state/loader.h"
#include "core/state/path_compare.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

// The path leaves both lists, however it was spelt there.
void forget_path(config::Config& config, const fs::path& path) {
  auto same = [&](const fs::path& entry) { return config::same_path(entry, path); };
  std::erase_if(config.included, same);
  std::erase_if(config.excluded, same);
}

// Drops the path from a list that waits for the person's OK. The note is
// written under the list's lock, so that of two changes at once the later
// list is the one the note keeps. Whether the list changed.
template <class List, class Write>
bool drop_from(Locked<List>& waiting, const fs::path& path, Write write) {
  return waiting.update([&](List& list) {
    auto here = [&](const auto& item) { return config::same_path(item.first, path); };
    if (std::erase_if(list, here) == 0) return false;
    write(list);
    return true;
  });
}

// A folder the person decided on no longer waits for their OK.
void drop_waiting(AgentState& state, const fs::path& path) {
  const keys::Keys& keys = state.repo->keys();
  const fs::path& folder = state.state_folder();
  if (drop_from(state.large_waiting, path,
                [&](const PathSizes& list) { write_large_files(keys, folder, list); })) {
    state.announce();
  }
  if (drop_from(state.marked_waiting, path,
                [&](const PathWhys& list) { write_marked(keys, folder, list); })) {
    state.announce();
  }
}

// The worker takes the change at its next pass; the answer is the status.
records::StatusReply after_change(AgentState& state) {
  poke_worker(state, false);
  return status_record(state);
}

Result<records::StatusReply> add_folder(AgentState& state, const records::FolderRequest& c,
                                        bool include) {
  if (!c.path) return fail("{}", kWhichFolder);
  const fs::path path = *c.path;
  FL_CHECK(change_settings(state, [&](config::Config& config) {
    forget_path(config, path);
    (include ? config.included : config.excluded).push_back(path);
  }));
  drop_waiting(state, path);
  return after_change(state);
}

}  // namespace

Result<records::StatusReply> include_add(AgentState& state, const records::FolderRequest& request) {
  return add_folder(state, request, true);
}

Result<records::StatusReply> exclude_add(AgentState& state, const records::FolderRequest& request) {
  return add_folder(state, request, false);
}

Result<records::StatusReply> remove_folder(AgentState& state, const records::FolderRequest& c) {
  if (!c.path) return fail("{}", kWhichFolder);
  const fs::path path = *c.path;
  FL_CHECK(change_settings(state, [&](config::Config& config) { forget_path(config, path); }));
  return after_change(state);
}

// Turning a rule off twice keeps it once, last.
Result<records::StatusReply> rule_off(AgentState& state, const records::RuleRequest& c) {
  const std::optional<std::string>& reason = c.reason;
  if (!reason) return fail("{}", kWhichRule);
  if (excludes::is_safety(*reason)) return fail("{}", kRuleStaysOn);
  FL_CHECK(change_settings(state, [&](config::Config& config) {
    std::erase(config.rules_off, *reason);
    config.rules_off.push_back(*reason);
  }));
  return after_change(state);
}

Result<records::StatusReply> rule_on(AgentState& state, const records::RuleRequest& c) {
  const std::optional<std::string>& reason = c.reason;
  if (!reason) return fail("{}", kWhichRule);
  FL_CHECK(change_settings(state, [&](config::Config& config) {
    std::erase(config.rules_off, *reason);
  }));
  return after_change(state);
}

// What the person accepted last comes back over any change made outside,
// also over a file that can't be read or needs fixing.
Result<records::StatusReply> settings_restore(AgentState& state, const records::NoKeys&) {
  {
    MutexLock lock(state.settings_lock);
    const config::Config put_back =
        FL_TRY(config::put_back_chosen(state.repo->keys(), state.home));
    apply_settings(state, put_back);
    state.settings_hold = false;
  }
  state.announce();
  return after_change(state);
}

// config.json as it is becomes the accepted settings, so nothing waits and
// the settings no longer hold backups. The worker tries at once, also when
// it waits to try again after a failed pass. The backup stays open on the
// storage it was opened on, so another place or other keys for it are
// taken by starting afresh.
Result<records::StatusReply> settings_accept(AgentState& state, const records::NoKeys&) {
  bool elsewhere = false;
  {
    MutexLock lock(state.settings_lock);
    const config::Config accepted = FL_TRY(config::accept_settings(state.repo->keys(), state.home));
    state.settings_hold = false;
    elsewhere = accepted.store != state.opened_store;
  }
  if (elsewhere && state.restart) {
    // What storage said was about the place or keys just replaced; the
    // fresh start tells how the new ones are.
    state.status.update([](StatusGroup& s) {
      if (!std::exchange(s.storage_failed, false)) return;
      s.last_error.reset();
    });
    state.restart(state);
  } else {
    poke_worker(state, false);
  }
  state.announce();
  return status_record(state);
}

Result<records::StatusReply> continue_as_this_mac(AgentState& state, const records::NoKeys&) {
  FL_CHECK(continue_as_this_computer(*state.repo));
  state.announce();
  return status_record(state);
}

}  // namespace ferrolune::daemon
