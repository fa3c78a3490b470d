// The agent's in-memory lists turned into the lists of its replies.
// Two carry decisions the app relies on: the status reply shows at most 50
// {path, why} records and never one path twice, and the `skipped` reply
// hides the group of large files waiting for the person's OK (they have a
// list of their own) and the groups of rules the person turned off.
//
// Each builder gives a new list in its input's order. None locks anything:
// the caller holds whatever guards its input. Thread-safety: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/state/agent_state.h"
#include "core/json/json_value.h"
#include "core/records/upkeep_shapes.h"
#include "core/select/skips.h"

namespace ferrolune::daemon {

// How many problems the status reply shows.
inline constexpr size_t kProblemsShown = 50;

// At most `limit` records: every record of `first`, then those of `second`
// whose path is no path of `first` (exact texts).
std::vector<records::PathAndWhy> collect_path_whys(const std::vector<PathWhy>& first,
                              const std::vector<PathWhy>& second, size_t limit);

// The groups that the `skipped` reply shows, without the groups of
// `rules_off` and the large files waiting for an OK (they have a list of
// their own). A rule can be turned off unless it protects the backup or is
// the person's own exclusion.
std::vector<records::SkippedGroup> collect_skip_groups(
    const std::vector<excludes::SkipGroup>& groups, const std::vector<std::string>& rules_off);

// The status reply's view of each drive chosen to be backed up, at `now`
// (the backup's time).
std::vector<records::DriveShown> collect_drive_records(const DrivesGroup& drives, uint64_t now);

// The counts of each group, in order: the skipped summary's reasons.
std::vector<records::SkipReasonCount> reason_counts(
    const std::vector<excludes::SkipGroup>& groups);
// Every record in order, as the `skipped` reply lists the folders marked to
// be left out and the large files waiting for an OK.
std::vector<records::PathAndWhy> path_whys(const std::vector<PathWhy>& records);
std::vector<records::LargeWaitingFile> path_sizes(const std::vector<PathSize>& records);

// Each folder as the change watcher is to be given it: its real path.
std::vector<std::filesystem::path> resolve_watch_roots(
    const std::vector<std::filesystem::path>& folders);

}  // namespace ferrolune::daemon
