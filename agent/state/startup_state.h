// What the agent knows when it starts, filled from its notes and the newest
// snapshot, and the records that the worker and the check keep up to date
// afterwards: the last good snapshot (with the clock check against it), the
// state of the integrity checks, and the first backup's progress with the
// fingerprint that ties it to the folders and rules it was measured for.
//
// Start-up order: load_last_success, adopt_snapshot_drives, load_check_state,
// then (once the settings are applied) start_first_backup.
//
// None of these fails its caller: missing or unreadable notes leave their
// fields empty. Thread-safety: each operation takes one group's lock at a
// time and lets go before it takes another or touches a file, except where
// a comment says it writes a file before taking a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/state/agent_state.h"
#include "base/fixed.h"
#include "core/records/notes.h"
#include "agent/shared/outcome_notes.h"
#include "core/records/settings.h"
#include "core/repo/repo_records.h"
#include "core/repo/snapshot.h"
#include "core/select/excludes.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::daemon {

// This computer's clock is trusted within this many seconds of storage's.
inline constexpr int64_t kSkewAllowed = 120;
// The clock skew to show: storage's offset when it is known and more than
// kSkewAllowed either way; else now - `seen` when the snapshot's time `seen`
// lies more than kSkewAllowed ahead of now; else none.
std::optional<int64_t> clock_skew_of(std::optional<int64_t> storage_offset, uint64_t seen,
                                     uint64_t now);

// A snapshot exists: it becomes the last success (the clock checked against
// the time it was first seen), the last pass's error is cleared and the
// first backup is over. A pass that stood by it without catching up with
// the files (`up_to_date` false: outcome_notes.h's caught_up) leaves the
// last success where it was.
void record_good_snapshot(AgentState& state, const repo::Snapshot& snapshot,
                          bool up_to_date = true);

// At start: the newest snapshot, then the note last-good when it is newer.
void load_last_success(AgentState& state, const std::optional<repo::Snapshot>& newest);
// At start: last-verified, last-check and the problem a finished check found.
void load_check_state(AgentState& state);

// The 16 bytes that name a first backup of these roots under these rules:
// another folder or another rule makes another first backup. The order of
// the roots does not count.
Id16 first_backup_key(const keys::Keys& keys, const std::vector<std::filesystem::path>& roots,
                      const excludes::Excludes& rules);
// The note first-backup, when it is for the roots and rules of `config`.
std::optional<records::FirstBackup> load_first_backup(const AgentState& state,
                                                      const config::Config& config);
// The same from the state folder, before any state is built.
std::optional<records::FirstBackup> load_first_backup(const std::filesystem::path& folder,
                                                      const keys::Keys& keys,
                                                      const config::Home& home,
                                                      const config::Config& config);
// At start: no first backup once a snapshot exists; else the noted one that
// still matches.
void start_first_backup(AgentState& state, const config::Config& config);
// Forgets the first backup in memory, then removes its note.
void end_first_backup(AgentState& state);

// At start, with the newest snapshot: its drives become known, and those the
// settings don't name become chosen.
void adopt_snapshot_drives(AgentState& state, const repo::Snapshot& newest);

// The host name of the newest snapshot in `listing` saved by the computer
// `copied` names, so that a copy can say whose it is; none when no snapshot
// of it is listed.
std::optional<std::string> copied_from_host(const std::vector<repo::Snapshot>& listing,
                                            const repo::Copied& copied);

// Records a check that ran to its end: the note last-check, last-verified or
// verify-after, then the copies in the status group.
void record_check(AgentState& state, const check::CheckReport& report, uint64_t now);

// Reads the lists waiting for the person (large files, marked folders) and
// the files the last pass could not read into the state.
void load_waiting_lists(AgentState& state);

}  // namespace ferrolune::daemon
