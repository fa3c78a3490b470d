// Why a prune of the agent's runs when it does, for the activity record,
// where a person looks for what let snapshots go: the first prune since
// set-up, a week after the last, right after what's left out changed (which
// makes the next pass's prune come at once and keep only the newest
// snapshot of the hour), once this computer's clock was accepted, an hour
// after one that failed, a day after one that left data for the cold tier,
// or asked for over the socket.
//
// The schedule is last-prune alone (upkeep_schedule.h); beside it, the mark
// prune-why names the reason a last-prune was written for, with that value
// ("left-out 0"), so that a reason counts only while last-prune holds it:
// a last-prune written since, by this version or an older one, makes it
// stale. A missing last-prune is the first prune; one of 0 with no reason
// beside it (an older version's) was brought forward for a reason not kept.
//
// The rules are pure; the notes are read and written through
// agent_notes.h. Thread-safety: callers keep the writers of last-prune
// apart, as they do already.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/agent_state.h"
#include "core/upkeep/prune_report.h"

namespace ferrolune::daemon {

enum class PruneWhy { First, Weekly, Early, LeftOut, Clock, Retry, Cold, Asked };

// The reason the prune due now runs, from last-prune (none when there is no
// such note) and the text of prune-why.
PruneWhy prune_why(std::optional<uint64_t> last_prune, std::string_view why_mark);
// The text of prune-why for a last-prune of `last_prune` written for `why`;
// empty for the reasons the value tells alone (First, Weekly, Early, Asked).
std::string why_mark(PruneWhy why, uint64_t last_prune);
// The activity note of a prune that let `removed` snapshots go.
std::string pruned_text(PruneWhy why, uint64_t removed);

// Writes last-prune, and prune-why beside it (or removes it).
void note_next_prune(const std::filesystem::path& state_folder, uint64_t last_prune, PruneWhy why);
// Why a prune run now runs, by the notes.
PruneWhy read_prune_why(const std::filesystem::path& state_folder);
// An "upkeep" activity entry for a prune that let snapshots go; nothing for
// one that let none go, which changed nothing a person could miss.
void record_prune(AgentState& state, PruneWhy why, const retention::PruneReport& report);

}  // namespace ferrolune::daemon
