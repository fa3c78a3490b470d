// The version watcher: a thread that notices a new version put in place of
// the agent's program, waits until the agent is idle, has the new version
// check itself, and restarts into it or, when the check fails, puts the
// running version back and carries on. Under the systemd unit the agent
// stops with 143 and the service manager starts the new program; started
// any other way (by hand, in a container) nothing would start it again, so
// it runs the new program in this same process once its work is stopped.
//
// Idle means no restore and no single-file restore runs and, unless backups
// are paused, no prune or check; a running backup pass holds the switch
// back for at most a minute, after which the stop ends the pass. While the
// agent starts (or waits for its backup) there is nothing to wait for.
//
// A file that failed its switch and could not be undone is not tried again
// for an hour; the watcher waits in the meantime instead of retrying.
//
// Thread-safety: the watcher is the only thread that switches; it reads
// each group of the shared state under its own lock, one at a time, and
// holds none while it sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "agent/run/stop.h"
#include "agent/state/agent_state.h"
#include "base/locked.h"
#include "core/state/logs.h"
#include "update/switch.h"
#include "update/update.h"

namespace ferrolune::daemon {

inline constexpr std::chrono::seconds kBusyLook{5};
inline constexpr std::chrono::seconds kPassHoldsAtMost{60};

// What may hold a switch back, read from the shared state.
struct Busy {
  bool restore = false;       // a restore of everything
  uint64_t file_restores = 0;  // restores of single paths
  bool paused = false;        // the backup run control
  bool job = false;           // a prune or a check
  bool backing_up = false;    // a pass
};

bool holds_switch_back(const Busy& busy, std::chrono::steady_clock::duration waited);
Busy busy_now(AgentState& state);

// Filled once the agent is up; empty while it starts or waits for its backup.
using AgentSlot = Locked<std::shared_ptr<AgentState>>;

struct SwitchSeams {
  std::function<void(std::chrono::seconds)> sleep;
  // The agent stops its work and restarts into `program`.
  std::function<void(const std::filesystem::path& program)> restart;
  std::chrono::nanoseconds health_limit = std::chrono::seconds(60);
};
SwitchSeams real_switch_seams(std::shared_ptr<StopSlot> stop);

// Waits for idle, tries the new version and acts on the outcome.
void switch_to_new_version(update::Update& update, AgentSlot& slot, logs::Logs& logs,
                           update::Tried& tried, const SwitchSeams& seams);

// Restarts the agent into the program it runs once it is idle, for settings
// that only a fresh opening of the backup takes: always in this same
// process, also under the systemd unit (no window with no agent at all).
// On a thread of its own, once however often it is asked; returns at once.
void restart_when_idle(AgentState& state, std::shared_ptr<StopSlot> stop);

// Starts the watcher thread when the program runs from an app; never joined.
void start_version_watch(std::shared_ptr<update::Update> update, std::shared_ptr<AgentSlot> slot,
                         std::shared_ptr<StopSlot> stop, std::shared_ptr<logs::Logs> logs);

}  // namespace ferrolune::daemon
