// What the worker does about the skip tallies after a pass that saved (or
// kept) a snapshot. The measuring itself runs on threads of its own; here
// only the choice of what to measure and the cheap merge of what the pass
// already counted.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "agent/run/threads.h"
#include "agent/run/worker.h"
#include "agent/shared/agent_notes.h"
#include "agent/state/skip_tally.h"
#include "core/select/spelling.h"

namespace ferrolune::daemon {
namespace {

// The items no stored group names among the folders it knows.
std::vector<backup::KeptOut> not_yet_known(const AgentState& state,
                                           std::vector<backup::KeptOut> items) {
  const std::vector<excludes::SkipGroup> groups =
      read_skip_groups(state.repo->keys(), state.state_folder());
  std::erase_if(items, [&](const backup::KeptOut& item) {
    return std::ranges::any_of(groups, [&](const excludes::SkipGroup& g) {
      return std::ranges::find(g.known, item.path) != g.known.end();
    });
  });
  return items;
}

// The full walk's skips, taken out of its progress, with the included
// folders passed over: they are backed up, wherever they lie.
excludes::Skips skips_of(backup::Progress& progress, const config::Config& settings) {
  excludes::Skips skips = progress.skip_tally.update(
      [](excludes::Skips& held) { return std::exchange(held, excludes::Skips{}); });
  for (const auto& path : settings.included) skips.passed_over.insert(excludes::on_disk(path));
  return skips;
}

void started(bool ok) {
  if (!ok) throw std::runtime_error(std::string(kSpawnFailed));
}

}  // namespace

void tally_after_pass(AgentState& state, const Turn& turn, const config::Config& settings,
                      const WorkerSeams& seams) {
  const std::shared_ptr<backup::Progress> progress = state.progress.current();
  if (!turn.rules_changed) {
    if (auto groups = progress->left_by_reason(); !groups.empty()) merge_skip_groups(state, groups);
  }
  const bool due = full_tally_due(read_time_note(state.state_folder(), note::kLastTally), state.now());
  std::vector<backup::KeptOut> report;
  if (!(turn.rules_changed && !turn.previous_rules.empty())) {
    std::vector<backup::KeptOut> kept = progress->kept_out_list.copy();
    if (!kept.empty()) kept = not_yet_known(state, std::move(kept));
    if (turn.full() && due) {
      report = std::move(kept);
    } else if (!kept.empty()) {
      started(seams.tally_new_skips(state.shared_from_this(), std::move(kept)));
    }
  }
  if (!turn.full() || !due) return;
  excludes::Skips skips = skips_of(*progress, settings);
  if (state.skip_counting.exchange(true)) return;
  if (!seams.full_tally(state.shared_from_this(), {std::move(skips), std::move(report)})) {
    state.skip_counting = false;
    started(false);
  }
}

}  // namespace ferrolune::daemon
