/*
 * Adds up the bytes a first backup will save and keeps the sum in the first-backup record.
 * start_size_walk marks the backup as being counted and spawns a thread; there first_backup_walk
 * calls measure_first_backup, stores the result and clears the mark. Record and mark are each
 * compared with `of` inside an update, so the walk of a replaced backup leaves both alone.
 */
#include "agent/run/first_backup_walk.h"

#include <sys/stat.h>

#include "agent/run/threads.h"
#include "agent/shared/agent_notes.h"
#include "base/error_kinds.h"
#include "core/backup/listing.h"
#include "platform/qos.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;

namespace {

struct Pending {
  fs::path path;
  // Inside a folder the rules skip: walked only towards included paths.
  bool inside_skipped = false;
};

// Folders go on the stack; a file's size goes into the total.
void judge(const excludes::Excludes& rules, const Pending& folder, const std::string& name,
           const listing::Stat& st, const excludes::Names& names, std::vector<Pending>& stack,
           uint64_t& total) {
  fs::path path = folder.path / name;
  // Below a skipped folder, whatever doesn't lead to an included path is dropped before the
  // ordinary rules see it.
  if (folder.inside_skipped && !rules.holds_included(path)) return;
  if (S_ISDIR(st.mode)) {
    if (!rules.check_dir(path, names)) {
      // Reaching an included folder ends the skipping, so what lies below it is judged by the
      // ordinary rules again.
      bool inside = folder.inside_skipped && !rules.is_included(path);
      stack.push_back({std::move(path), inside});
    } else if (rules.holds_included(path)) {
      stack.push_back({std::move(path), true});
    }
  } else if (S_ISREG(st.mode)) {
    if (!rules.check_file(path, st.size, st.flags) && !rules.time_machine_has(path)) {
      total += st.size;
    }
  }
}

// Still measuring the first backup `of`?
Result<void> still_wanted(AgentState& state, const Id16& of) {
  bool wanted = state.first_backup.read(
      [&](const std::optional<records::FirstBackup>& r) { return r && r->of == of; });
  if (!wanted) return fail("{}", kThatsOver);
  return {};
}

}  // namespace

Result<uint64_t> measure_first_backup(AgentState& state, const excludes::Excludes& rules,
                                      const std::vector<fs::path>& roots, const Id16& of,
                                      const platform::Sleeper& sleeper) {
  platform::take_utility_class();
  std::vector<Pending> stack;
  // The stack gives back its last entry first, so pushing the roots in reverse walks them in their
  // given order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, false});
  uint64_t total = 0;
  std::chrono::nanoseconds burst = state.clock.monotonic();
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    FL_CHECK(state.backup_control->checkpoint());
    FL_CHECK(still_wanted(state, of));
    auto listed = listing::sys(folder.path);
    if (listed) {
      // check_dir judges a folder by the names beside it too, so the whole set is gathered before
      // the first entry is judged.
      excludes::Names names;
      for (const listing::Entry& e : *listed) {
        if (e) names.insert(e->name);
      }
      for (const listing::Entry& e : *listed) {
        if (e && e->status) judge(rules, folder, e->name, *e->status, names, stack, total);
      }
    }
    // 60 ms of work is followed by 180 ms of sleep, a quarter of the time spent working; 40 ms is
    // carried over into the next folder's burst.
    const std::chrono::nanoseconds worked = state.clock.monotonic() - burst;
    if (worked >= kWalkBurst) {
      sleeper.sleep(worked * kWalkRestFactor);
      burst = state.clock.monotonic();
    }
  }
  return total;
}

void first_backup_walk(AgentState& state, const excludes::Excludes& rules,
                       const std::vector<fs::path>& roots, const Id16& of,
                       const platform::Sleeper& sleeper) {
  Result<uint64_t> total = measure_first_backup(state, rules, roots, of, sleeper);
  std::optional<records::FirstBackup> stored;
  state.first_backup.update([&](std::optional<records::FirstBackup>& record) {
    if (!record || record->of != of) return;
    // A walk that ended in an error clears the total rather than leave an older one standing.
    record->total = total ? std::optional<uint64_t>(*total) : std::nullopt;
    // Written under the lock, so that a later record's note is never
    // overwritten with this one.
    if (total && write_first_backup(state.state_folder(), *record)) stored = record;
  });
  state.first_backup_counting.update([&](std::optional<Id16>& counting) {
    if (counting == of) counting.reset();
  });
  if (stored) state.announce();
}

bool start_size_walk(std::shared_ptr<AgentState> state, const backup::BackupConfig& pass,
                     const Id16& of) {
  // Test and set share one update, so two calls for the same backup can't both start a walk.
  bool start = state->first_backup_counting.update([&](std::optional<Id16>& counting) {
    if (counting == of) return false;
    counting = of;
    return true;
  });
  if (!start) return true;
  auto rules = std::make_shared<excludes::Excludes>(pass.excludes.clone());
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "size walk",
      [state, rules, roots = pass.sources, of] { first_backup_walk(*state, *rules, roots, of); },
      std::move(logs));
}

}  // namespace ferrolune::daemon
