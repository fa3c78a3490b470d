// The agent's self-update bookkeeping: at start (a version on trial counts
// its start, and goes back after too many; a program other than the one the
// last start ran is said), the trial watchdog, and the worker's reports of
// passes to the trial.
//
// Thread-safety: as update/trial.h.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>

#include "agent/state/agent_state.h"
#include "core/state/logs.h"
#include "update/update.h"

namespace ferrolune::daemon {

// Notes this start; on trial, starts the watchdog, which goes back unless
// the returned flag is set within half an hour. Going back ends the process
// with status 1.
std::shared_ptr<std::atomic<bool>> note_this_start(const std::shared_ptr<update::Update>& update,
                                                   const std::shared_ptr<logs::Logs>& logs);

// Notes in the state folder which program this start runs (`version`, what
// it was built from, the content of codesign::this_program()) and, when
// another has taken the place of the one the last start noted, says so
// under "update" in the log and in the activity record
// (program_change_text). Call once this_program() has been read.
void note_running_program(const std::filesystem::path& state_folder, const keys::Keys& keys,
                          std::string_view version, logs::Logs& logs);

// After a pass that failed: counts it against a version on trial when the
// failure is internal and the backup is still there; goes back after too
// many.
void trial_pass_failed(AgentState& state, const Error& error);
// After a pass that saved a snapshot: a version on trial is good.
void trial_pass_saved(AgentState& state);
// While on trial, every pass must write a snapshot of its own.
bool passes_fresh(const AgentState& state);

}  // namespace ferrolune::daemon
