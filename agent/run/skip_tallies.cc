#include "agent/run/skip_tallies.h"

#include <algorithm>
#include <utility>

#include "agent/run/threads.h"
#include "agent/state/skip_tally.h"
#include "agent/state/upkeep_failure.h"
#include "core/records/path_text.h"

namespace ferrolune::daemon {
namespace {

// Every item to report, measured where the tally measured that folder on
// its own, else with the size the pass knew of it.
std::vector<activity::Left> kept_out_items(const excludes::Tally& tally,
                                           const std::vector<backup::KeptOut>& report) {
  std::vector<activity::Left> out;
  for (const backup::KeptOut& item : report) {
    activity::Left left{item.path, item.reason, item.files, item.bytes};
    auto measured = std::ranges::find(tally.marked_folders, item.path, &excludes::MarkedFolder::path);
    if (measured != tally.marked_folders.end()) {
      left.files = measured->files;
      left.bytes = measured->bytes;
    }
    out.push_back(std::move(left));
  }
  return out;
}

// Lets the next full tally start and tells the app, however the job ends.
class CountingDone {
 public:
  explicit CountingDone(AgentState& state) : state_(state) {}
  CountingDone(const CountingDone&) = delete;
  CountingDone& operator=(const CountingDone&) = delete;
  ~CountingDone() {
    state_.skip_counting = false;
    state_.announce();
  }

 private:
  AgentState& state_;
};

}  // namespace

void full_skip_tally(AgentState& state, FullTallyJob job) {
  CountingDone done(state);
  Result<excludes::Tally> tally = excludes::Skips::tally(std::move(job.skips), *state.backup_control);
  if (!tally || !state.home) return;
  replace_skip_groups(state, tally->groups, state.now());
  record_activity(state, activity::skipped(tally->groups, state.clock));
  log_kept_out(state, kept_out_items(*tally, job.report));
  std::vector<std::string> nested;
  for (const auto& repo : tally->repos) nested.push_back(records::path_text(repo));
  update_nested_repositories(state, std::move(nested));
}

void tally_new_skips(AgentState& state, const std::vector<backup::KeptOut>& items) {
  std::vector<excludes::SkipGroup> groups;
  std::vector<activity::Left> left;
  for (const backup::KeptOut& item : items) {
    excludes::Skips one;
    one.folders.push_back({item.path, item.reason, false});
    Result<excludes::Tally> tally = excludes::Skips::tally(std::move(one), *state.backup_control);
    if (!tally) return;
    activity::Left measured{item.path, item.reason, 0, 0};
    for (excludes::SkipGroup& group : tally->groups) {
      if (group.reason == item.reason) {
        measured.files = group.files;
        measured.bytes = group.bytes;
      }
      groups.push_back(std::move(group));
    }
    left.push_back(std::move(measured));
  }
  merge_skip_groups(state, groups);
  log_kept_out(state, left);
}

bool start_full_skip_tally(std::shared_ptr<AgentState> state, FullTallyJob job) {
  auto shared = std::make_shared<FullTallyJob>(std::move(job));
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "skip tally", [state, shared] { full_skip_tally(*state, std::move(*shared)); }, logs);
}

bool start_tally_new_skips(std::shared_ptr<AgentState> state, std::vector<backup::KeptOut> items) {
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "new skips", [state, items = std::move(items)] { tally_new_skips(*state, items); }, logs);
}

}  // namespace ferrolune::daemon
