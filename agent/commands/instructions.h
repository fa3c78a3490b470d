// What the agent does with a signed instruction from the maker, once the
// store hands its envelope over: the self-update state checks and keeps it
// (update::Update::take_instruction); an accepted one is acted on (an update
// asks the app to look for one, a stop for this version holds backups for
// at most a week), shown in the status reply under `instruction`, logged and
// recorded in the activity record.
//
// One not newer than the last taken leaves no trace. Refused ones are noted
// at most five times a UTC day, the sixth by a "too many" line, the rest not
// at all, so that a flood can't crowd everything else out of the log and the
// activity record; the count lives in memory only.
//
// Thread-safety: each envelope runs on a thread of its own, any number at
// once; the ignored count, the maker's hold and the latest instruction each
// take their own lock, one at a time, none held while logging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/agent_state.h"
#include "core/json/json_value.h"
#include "core/repo/instruction.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kLookForUpdates = "com.ferrolune.look-for-updates";
inline constexpr std::string_view kUpdateAnswer = "Looking for an update now.";
inline constexpr std::string_view kHoldAnswer = "Backups are held for now.";
inline constexpr std::string_view kOtherVersionsAnswer =
    "It's for other versions, so nothing changed here.";
inline constexpr std::string_view kTooManyInstructions =
    "More instructions came in today and were ignored too. Only the first few are noted, so "
    "that they can't crowd out everything else.";
// Refused instructions noted in one UTC day before the too-many line.
inline constexpr uint32_t kIgnoredNoted = 5;

// When a maker's hold taken at `now` ends: its expiry, but at most a week
// on, and never before `now`.
uint64_t maker_hold_until(uint64_t expires, uint64_t now);

// The status reply's `instruction` object for one taken at `now`.
json::Value instruction_json(const instruction::Instruction& taken, uint64_t now, bool applies);

// What to note of the `count`th refusal of a day: the ignored text, the
// too-many text, or nothing.
std::optional<std::string> ignored_text(const Error& why, uint32_t count);

// Acts on one envelope as received from storage.
void on_instruction(AgentState& state, std::string_view envelope);

}  // namespace ferrolune::daemon
