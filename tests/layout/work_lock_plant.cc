// Compiled only by the thread-safety check, against the real headers: work
// that needs the backup's work lock held for reading, and the agent's
// settings lock taken before the pause. Each plant breaks one rule, which
// the clang build must refuse.
#include <optional>

#include "agent/state/agent_state.h"
#include "core/restore/restore.h"

namespace ferrolune {

Result<restore::Outcome> write_held(repo::Repo& repo, const repo::Snapshot& snapshot,
                                    control::Control& control,
                                    restore::RestoreProgress& progress) {
  ReaderLock hold(repo.work_lock());
  return restore::write_in_pieces(repo, snapshot, std::nullopt, "/nowhere", control, progress, 1);
}

void settings_then_pause(daemon::AgentState& state) {
  MutexLock settings(state.settings_lock);
  MutexLock pause(state.pause.mutex);
}

#ifdef FERROLUNE_PLANT_UNHELD
// A restore written while a prune may run beside it.
Result<restore::Outcome> write_unheld(repo::Repo& repo, const repo::Snapshot& snapshot,
                                      control::Control& control,
                                      restore::RestoreProgress& progress) {
  return restore::write_in_pieces(repo, snapshot, std::nullopt, "/nowhere", control, progress, 1);
}
#endif

#ifdef FERROLUNE_PLANT_OUT_OF_ORDER
// The reverse of settings_then_pause: two threads doing both could deadlock.
void pause_then_settings(daemon::AgentState& state) {
  MutexLock pause(state.pause.mutex);
  MutexLock settings(state.settings_lock);
}
#endif

}  // namespace ferrolune
