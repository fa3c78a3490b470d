// What a finished pass and a finished integrity check leave in the state
// folder, the same whichever process ran them (the agent, or the front end
// when no agent answers): the last good pass, and the last check with when
// it last passed or when the next may run. An agent that starts while the
// backup can't be opened shows these as what this computer knows.
//
// Writers drop their failures, as every note's do (agent_notes.h).
// Thread-safety: no state of its own; callers keep the writers of one note
// apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/backup/progress.h"
#include "core/records/notes.h"
#include "core/repo/repo.h"
#include "core/repo/snapshot.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::daemon {

// A check that found a problem holds the next automatic one back this long.
inline constexpr uint64_t kCheckAgainAfter = 3600;

inline constexpr std::string_view kVanishedProblem =
    "Index segments this computer had read have gone from storage, and no computer that pruned "
    "this backup said it took them, so nothing is being pruned. If you moved or restored this backup "
    "yourself, accept what's there with `ferrolune trust`. If not, contact support.";
inline constexpr std::string_view kCheckProblem =
    "An integrity check found a problem. Check it again with `ferrolune check`.";

// Whether a pass that worked brought the backup up to date with the files
// as of its end: one that saved a snapshot did, and so did one that found
// nothing new. One that kept the older copy of every file that kept
// changing while it was read, and so stood by the snapshot before, did
// not: the backup is as old as that snapshot.
bool caught_up(bool saved, const backup::Progress& progress);

// The note last-good in the state folder of `repo`: the snapshot a pass
// ended with, when the pass caught up (`up_to_date`), and the other
// computers that the pass's listing of snapshots found backing up here. It
// takes away the note of a disk found full.
void note_good_pass(const repo::Repo& repo, const repo::Snapshot& snapshot, bool up_to_date);

// The note room-wanted: the disk a failed pass found full (the backup
// folder, or the state folder for the home folder's disk), which the doctor
// tells also when no agent runs to say it waits for room. Empty when the
// last pass went through or none found its disk full.
void note_room_wanted(const std::filesystem::path& state_folder,
                      const std::filesystem::path& place);
std::filesystem::path room_wanted_at(const std::filesystem::path& state_folder);

// The note last-check, then last-verified at `now` when the check passed,
// else verify-after; gives the record noted.
records::LastCheck note_check(const std::filesystem::path& state_folder,
                              const check::CheckReport& report, uint64_t now);

}  // namespace ferrolune::daemon
