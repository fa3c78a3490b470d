#include "agent/run/skip_tallies.h"

#include <algorithm>
#include <iterator>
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

namespace {

// One folder's groups, measured on its own; none when measuring failed.
std::optional<std::vector<excludes::SkipGroup>> measure_one(AgentState& state,
                                                            excludes::SkippedFolder folder,
                                                            const excludes::PathSet& passed_over) {
  excludes::Skips one;
  one.folders.push_back(std::move(folder));
  one.passed_over = passed_over;
  Result<excludes::Tally> tally = excludes::Skips::tally(std::move(one), *state.backup_control);
  if (!tally) return std::nullopt;
  return std::move(tally->groups);
}

}  // namespace

void tally_new_skips(AgentState& state, const NewSkipsJob& job) {
  std::vector<excludes::SkipGroup> groups;
  std::vector<activity::Left> left;
  for (const backup::KeptOut& item : job.kept_out) {
    auto measured = measure_one(state, {item.path, item.reason, false}, job.passed_over);
    if (!measured) return;
    activity::Left shown{item.path, item.reason, 0, 0};
    for (excludes::SkipGroup& group : *measured) {
      if (group.reason == item.reason) {
        shown.files = group.files;
        shown.bytes = group.bytes;
      }
      groups.push_back(std::move(group));
    }
    left.push_back(std::move(shown));
  }
  for (const excludes::SkippedFolder& folder : job.left_out) {
    auto measured = measure_one(state, {folder.path, folder.reason, false}, job.passed_over);
    if (!measured) return;
    std::ranges::move(*measured, std::back_inserter(groups));
  }
  merge_skip_groups(state, groups, Counted::Once);
  log_kept_out(state, left);
}

bool start_full_skip_tally(std::shared_ptr<AgentState> state, FullTallyJob job) {
  auto shared = std::make_shared<FullTallyJob>(std::move(job));
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "skip tally", [state, shared] { full_skip_tally(*state, std::move(*shared)); }, logs);
}

bool start_tally_new_skips(std::shared_ptr<AgentState> state, NewSkipsJob job) {
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "new skips", [state, job = std::move(job)] { tally_new_skips(*state, job); }, logs);
}

}  // namespace ferrolune::daemon
