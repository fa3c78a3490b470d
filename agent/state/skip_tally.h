// What the agent keeps of the skip tallies: the groups of what the rules
// left out (the sealed note skipped), the short summary of them that the
// status reply shows, the items kept out of the backup (log and activity
// record), and the other backups found inside the protected folders (the
// sealed note nested-repositories), which later passes keep despite the
// rules.
//
// A full tally replaces the groups and dates the summary; the lighter scan
// of what a pass newly left out merges its groups into the stored ones and
// keeps the date of the last full tally, so the summary never claims to be
// fresher than the last complete count.
//
// Nothing here fails its caller: unreadable notes read as empty, note
// writes drop their failures, and the summary in memory is replaced
// whether or not its note was written.
//
// Thread-safety: the tally threads, the worker and the connection threads
// all come here. The read-merge-write of the skipped note and the summary's
// replacement happen under the `skipped_summary` lock, so two merges (or a
// merge and a full tally) never lose each other's groups; the lock guards a
// small local note only, never a walk. `nested` is taken alone, and the
// worker is poked after it is let go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/state/agent_state.h"
#include "core/crypto/keys.h"
#include "core/records/status.h"
#include "core/select/skips.h"
#include "core/state/activity.h"

namespace ferrolune::daemon {

// A full tally walks every left-out folder, so it runs at most this often
// (28 days), and again whenever its date lies in the future.
inline constexpr uint64_t kFullTallyEvery = 2'419'200;
inline constexpr std::string_view kKeptOutKind = "kept out";

// Whether a full tally is due at `now`, the last one being `last_tally`
// (0: never).
bool full_tally_due(uint64_t last_tally, uint64_t now);

// The sums over the groups, dated `as_of`, with each group's counts in the
// groups' order.
records::SkippedSummary skipped_summary(const std::vector<excludes::SkipGroup>& groups,
                                        uint64_t as_of);

// The summary of the stored tally, dated by the note last-tally, or, when
// that is never, by the skipped note's modification time; none when the
// note can't be read.
std::optional<records::SkippedSummary> load_skipped_summary(
    const keys::Keys& keys, const std::filesystem::path& state_folder);

// Whether a found group may count a folder the stored groups count already.
// `Once`: each found group is one folder's, measured on its own, and one
// counted already is passed over; two passes may meet a new folder before
// the first one's count comes in.
enum class Counted : uint8_t { Again, Once };

// Folds newly found groups into the stored ones (one group per reason,
// most bytes first, equal sizes in their order), writes the note and
// replaces the summary, keeping its date (now when there was none). Posts
// "com.ferrolune.status". With `Once`, nothing is written when every found
// folder was counted already.
void merge_skip_groups(AgentState& state, const std::vector<excludes::SkipGroup>& found,
                       Counted counted = Counted::Again);

// A full tally's groups in place of the stored ones, dated `now`; the note
// last-tally is set to `now`.
void replace_skip_groups(AgentState& state, const std::vector<excludes::SkipGroup>& groups,
                         uint64_t now);

// Forgets the tally (when the rules changed): the notes skipped and
// last-tally go, and the summary with them.
void discard_skip_tally(AgentState& state);

// One "kept out" log line per item, its path redacted, then one activity
// entry of the whole list; nothing for an empty list.
void log_kept_out(AgentState& state, const std::vector<activity::Left>& items);

// The backups a full tally found inside left-out folders, as texts. When
// they differ from those held (order aside) the note is rewritten; when one
// of them is new the worker is asked for a full walk, so the new backup is
// kept at once.
void update_nested_repositories(AgentState& state, std::vector<std::string> found);

}  // namespace ferrolune::daemon
