// The size of a first backup: a walk beside the first pass that adds up the
// bytes the pass will save, under the same exclusion rules, so that the app
// can show how far the first backup has got against a total.
//
// The walk runs on a thread of its own at the lowest priorities (nice 10,
// the lowest best-effort disk level) and keeps to about a quarter of one
// processor: after each burst of 50 ms or more of work it sleeps three
// times as long. It waits while backups are paused, ends when they are
// stopped, and gives up ("that's over") as soon as the first backup it
// measures is over or replaced. Its total goes into the first-backup record
// and its note, only while that record is still the one measured.
//
// Depth first with an explicit stack, so memory follows the depth and width
// of the folders waiting, not the number of files. Links and devices count
// nothing; entries whose status can't be read, and folders that can't be
// listed, are passed over.
//
// Thread-safety: the walk reads the rules it was given (its own copy) and
// takes the first-backup lock once per folder, only to compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "base/fixed.h"
#include "core/backup/config.h"
#include "core/select/excludes.h"
#include "platform/sleeper.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kThatsOver = "that's over";
inline constexpr std::chrono::milliseconds kWalkBurst{50};
inline constexpr int kWalkRestFactor = 3;

// The bytes the first backup `of` of `roots` will save, or the error that
// ended the walk: control::Stopped, or kThatsOver.
Result<uint64_t> measure_first_backup(AgentState& state, const excludes::Excludes& rules,
                                      const std::vector<std::filesystem::path>& roots,
                                      const Id16& of, const platform::Sleeper& sleeper);

// Measures and stores the total (none after an error) while the record is
// still `of`'s; posts the status when a total was stored.
void first_backup_walk(AgentState& state, const excludes::Excludes& rules,
                       const std::vector<std::filesystem::path>& roots, const Id16& of,
                       const platform::Sleeper& sleeper = platform::system_sleeper());

// Starts the walk for the pass's first backup `of`, unless one counts it
// already. False when no thread could be started.
bool start_size_walk(std::shared_ptr<AgentState> state, const backup::BackupConfig& pass,
                     const Id16& of);

}  // namespace ferrolune::daemon
