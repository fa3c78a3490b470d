// Pauses asked for by programs other than the app share a budget: 3600 s of
// pause in any 86400 s, each at most an hour (the gate holds the length).
// What was granted is kept as [start, end] pairs in the anchored note
// paused-by-others (agent/shared/paused_note.h), whose writers all hold one
// process-wide lock, so that two connections can't spend the same
// allowance; the lock is let go while the pause itself is applied, since
// setting the pause takes it to end the outside pauses it replaces.
//
// Thread-safety: any connection thread; the note's lock serialises them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <string_view>

#include "agent/shared/paused_note.h"
#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/json/json_value.h"
#include "core/repo/notes.h"

namespace ferrolune::daemon {

// With the longest pause from outside the app, in minutes, inserted.
inline constexpr std::string_view kOutsidePauseSpent =
    "backups have been paused by other programs for {} minutes today already, so a pause now is "
    "asked for by running `ferrolune pause` at a terminal, so that nothing else running on this "
    "computer can keep backups stopped";

// Seconds of pause the pairs spent in the window that ends at `now`.
uint64_t outside_pause_used(const PausePairs& pairs, uint64_t now);

// The minutes of a pause of `minutes` that the budget grants at `now`;
// none when less than a minute is left.
std::optional<uint64_t> outside_pause_grant(const PausePairs& pairs, uint64_t now,
                                            uint64_t minutes);

// Where the budget is kept: the note paused-by-others of this state folder.
struct OutsidePauseNote {
  const std::filesystem::path& folder;
  const keys::Keys& keys;
  repo::Anchor& anchor;
};

// A pause of `minutes` asked for at `now` by a peer that is not the app:
// granted within the budget, set through `set_pause` with its end, and
// recorded; or refused with kOutsidePauseSpent, nothing paused. Requests
// are taken one at a time from grant to record, so that two asking at once
// can't both spend the same minutes, and the pair recorded last is always
// the pause in force.
Result<void> grant_outside_pause(const OutsidePauseNote& note, uint64_t now, uint64_t minutes,
                                 const std::function<void(uint64_t until)>& set_pause);

// The same on the running agent's state.
Result<void> grant_pause_from_outside(AgentState& state, uint64_t minutes);
// The same, answered with `reply`.
template <class Reply>
auto pause_from_outside(AgentState& state, uint64_t minutes, Reply&& reply)
    -> Result<std::invoke_result_t<Reply, AgentState&>> {
  FL_CHECK(grant_pause_from_outside(state, minutes));
  return reply(state);
}

}  // namespace ferrolune::daemon
