// What the worker does about the skip tallies after a pass that saved (or
// kept) a snapshot. The measuring itself runs on threads of its own; here
// only the choice of what to measure and the cheap merge of what the pass
// already counted.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "agent/run/threads.h"
#include "agent/run/worker.h"
#include "agent/shared/agent_notes.h"
#include "agent/state/skip_tally.h"
#include "core/records/path_text.h"
#include "core/select/spelling.h"

namespace ferrolune::daemon {
namespace {

using excludes::SkipGroup;

// The items no stored group names among the folders it knows.
std::vector<backup::KeptOut> not_yet_known(const std::vector<SkipGroup>& groups,
                                           std::vector<backup::KeptOut> items) {
  std::erase_if(items, [&](const backup::KeptOut& item) {
    return std::ranges::any_of(groups, [&](const SkipGroup& g) {
      return std::ranges::find(g.known, item.path) != g.known.end();
    });
  });
  return items;
}

// The folders the pass left out that no stored group counts yet, the items
// kept out aside (they are counted as such). `untold`: some folder's group
// was stored before its folders were listed, so only a full tally can tell
// whether it counts that folder.
struct NewlyLeftOut {
  std::vector<excludes::SkippedFolder> folders;
  bool untold = false;
};
NewlyLeftOut newly_left_out(const std::vector<SkipGroup>& groups, const excludes::Skips& skips,
                            const std::vector<backup::KeptOut>& kept) {
  std::set<std::string, std::less<>> counted;
  for (const SkipGroup& g : groups) counted.insert(g.counted.begin(), g.counted.end());
  for (const backup::KeptOut& item : kept) counted.insert(item.path);
  NewlyLeftOut out;
  for (const excludes::SkippedFolder& folder : skips.folders) {
    auto group = std::ranges::find(groups, folder.reason, &SkipGroup::reason);
    if (group != groups.end() && !group->lists_every_folder()) {
      out.untold = true;
    } else if (!counted.contains(records::path_text(folder.path))) {
      out.folders.push_back(folder);
    }
  }
  return out;
}

// The pass's skips, taken out of its progress, with the included folders
// passed over: they are backed up, wherever they lie.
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
  excludes::Skips skips = skips_of(*progress, settings);
  bool due = full_tally_due(read_time_note(state.state_folder(), note::kLastTally), state.now());
  NewSkipsJob job;
  // New rules since a tally was kept: it starts over with the full tally.
  if (!(turn.rules_changed && !turn.previous_rules.empty())) {
    const std::vector<SkipGroup> groups = read_skip_groups(state.repo->keys(), state.state_folder());
    std::vector<backup::KeptOut> kept = progress->kept_out_list.copy();
    NewlyLeftOut fresh = newly_left_out(groups, skips, kept);
    due = due || fresh.untold;
    job.kept_out = not_yet_known(groups, std::move(kept));
    job.left_out = std::move(fresh.folders);
  }
  if (turn.full() && due) {
    if (state.skip_counting.exchange(true)) return;
    if (!seams.full_tally(state.shared_from_this(), {std::move(skips), std::move(job.kept_out)})) {
      state.skip_counting = false;
      started(false);
    }
    return;
  }
  if (job.kept_out.empty() && job.left_out.empty()) return;
  job.passed_over = std::move(skips.passed_over);
  started(seams.tally_new_skips(state.shared_from_this(), std::move(job)));
}

}  // namespace ferrolune::daemon
