// One pass of the worker: what the agent knows that the backup engine does
// not (power, drives gone for good, choices the person took back, whether
// local snapshots work here, the first backup) reaches the pass only
// through its configuration.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "agent/run/first_backup_walk.h"
#include "agent/run/threads.h"
#include "agent/run/update_start.h"
#include "agent/run/worker.h"
#include "agent/shared/agent_notes.h"
#include "agent/shared/pass_config.h"
#include "agent/state/startup_state.h"
#include "core/state/path_compare.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kThreadsOnBattery = 2;

// Rules turned back on and folders no longer included since the previous
// pass: the engine looks at what they leave out again. The first pass
// after a start has nothing to compare with.
void add_marks_taken_back(AgentState& state, const config::Config& settings,
                          backup::BackupConfig& pass) {
  const std::set<std::string> off(settings.rules_off.begin(), settings.rules_off.end());
  state.previous_choices.update([&](PreviousChoices& previous) {
    if (previous.included) {
      for (const std::string& rule : previous.rules_off) {
        if (!off.contains(rule)) pass.honoured_reasons.insert(rule);
      }
      for (const fs::path& path : *previous.included) {
        if (!config::holds_same_path(settings.included, path)) pass.honoured_paths.push_back(path);
      }
    }
    previous.rules_off = off;
    previous.included = settings.included;
  });
}

Result<backup::BackupConfig> configure(AgentState& state, const config::Config& settings,
                                       const Turn& turn) {
  backup::BackupConfig pass = FL_TRY(pass_config(settings, *state.repo, state.home));
  for (const std::string& path : state.nested.copy()) pass.excludes.keep(path);
  pass.changed = turn.changes;
  const uint64_t now = state.now();
  state.drives.read([&](const DrivesGroup& d) {
    for (const std::string& id : d.state.gone_for_good(d.history_span, now)) {
      pass.left_out_drives.insert(id);
    }
  });
  const ConditionsGroup conditions = state.conditions.copy();
  if (conditions.on_battery || conditions.low_power) {
    pass.threads = std::min(pass.threads, kThreadsOnBattery);
    pass.uploaders = 1;
  }
  pass.reread_marks = turn.rules_changed;
  pass.fresh = pass.fresh || passes_fresh(state);
  add_marks_taken_back(state, settings, pass);
  pass.snapshot_fallback = state.snapshots_usable;
  return pass;
}

// Until the first snapshot exists, the progress of the first backup of these
// folders and rules goes on, and its size is measured beside the pass.
void keep_first_backup(AgentState& state, const backup::BackupConfig& pass) {
  if (state.status.read([](const StatusGroup& s) { return s.last_success.has_value(); })) return;
  const Id16 of = first_backup_key(state.repo->keys(), pass.sources, pass.excludes);
  std::optional<records::FirstBackup> record = state.first_backup.copy();
  if (!record) record = read_first_backup(state.state_folder());
  if (!record || record->of != of) record = records::FirstBackup{.of = of, .total = {}, .done = 0};
  state.first_backup.set(record);
  if (!record->total && !start_size_walk(state.shared_from_this(), pass, of)) {
    throw std::runtime_error(std::string(kSpawnFailed));
  }
}

}  // namespace

Result<repo::Snapshot> run_agent_pass(AgentState& state, const config::Config& settings,
                                      const Turn& turn, const WorkerSeams& seams) {
  auto progress = std::make_shared<backup::Progress>();
  state.progress.replace(progress);
  state.pass_started.set(state.clock.monotonic());
  Result<repo::Snapshot> result = [&]() -> Result<repo::Snapshot> {
    backup::BackupConfig pass = FL_TRY(configure(state, settings, turn));
    keep_first_backup(state, pass);
    return seams.run_pass(*state.repo, pass, *state.backup_control, *progress);
  }();
  if (progress->snapshot_failed) state.snapshots_usable = false;
  // However the pass ended, so that the status stops counting its time.
  state.pass_started.set(std::nullopt);
  return result;
}

}  // namespace ferrolune::daemon
