/*
 * Builds one reply from the skip groups noted on disk, the settings file and the two waiting lists
 * in memory. No single lock covers these sources, so the parts can be from slightly different
 * moments.
 */
#include "agent/commands/skipped.h"

#include <filesystem>
#include <vector>

#include "agent/shared/agent_notes.h"
#include "agent/state/reply_lists.h"
#include "core/records/path_text.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {
namespace {

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(records::path_text(path));
  return out;
}

}  // namespace

records::SkippedReply skipped_reply(AgentState& state, const records::NoKeys&) {
  const std::vector<excludes::SkipGroup> groups =
      read_skip_groups(state.repo->keys(), state.state_folder());
  const Result<config::Config> loaded = config::load_unchecked(state.home);
  // A failed load is not an error here: the default settings stand in, and collect_skip_groups
  // then gets their rules_off.
  const config::Config settings = loaded ? *loaded : config::Config{};
  records::SkippedReply reply;
  reply.excluded = path_texts(settings.excluded);
  reply.groups = collect_skip_groups(groups, settings.rules_off);
  reply.included = path_texts(settings.included);
  reply.large = path_sizes(state.large_waiting.copy());
  reply.marked = path_whys(state.marked_waiting.copy());
  reply.rules_off = settings.rules_off;
  return reply;
}

}  // namespace ferrolune::daemon
