/*
 * Carries an envelope from storage through checking, acting and noting. `on_instruction` leads: an
 * accepted instruction goes to `act_on`, a refused one to the daily count, and whichever text
 * results is logged, recorded and announced the same way.
 */
#include "agent/commands/instructions.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "agent/state/hold.h"
#include "agent/state/upkeep_failure.h"
#include "base/saturating.h"
#include "core/state/activity.h"
#include "update/update.h"

namespace ferrolune::daemon {
namespace {

constexpr uint64_t kDay = 86'400;

std::string running_version(const AgentState& state) {
  return state.update ? state.update->running_version() : state.version;
}

// Acts on an accepted instruction; gives the answer to log.
std::string_view act_on(AgentState& state, const instruction::Instruction& taken, uint64_t now) {
  std::string_view answer = kUpdateAnswer;
  // Stays true for an update; only a stop meant for other versions clears it.
  bool applies = true;
  if (const auto* stop = std::get_if<instruction::Stop>(&taken.action)) {
    applies = update::stop_applies(*stop, running_version(state));
    if (applies) {
      state.maker_hold.set(MakerHold{taken.note, maker_hold_until(taken.expires, now)});
      answer = kHoldAnswer;
    } else {
      answer = kOtherVersionsAnswer;
    }
  } else {
    state.notifier->post(kLookForUpdates);
  }
  // Stored even when a stop doesn't apply here, with `applies` false, so the status can still show
  // it.
  state.instruction_note.set(instruction_json(taken, now, applies));
  // The timer and the hold are seen to after the new hold is stored, so that they work from it.
  wake_timer(state);
  apply_hold(state);
  return answer;
}

// Counts one refusal of today; what to note of it, if anything.
std::optional<std::string> count_ignored(AgentState& state, const Error& why, uint64_t now) {
  // Whole days since the epoch, by integer division: 86,399 gives day 0 and 86,400 gives day 1.
  const uint64_t today = now / kDay;
  uint32_t count = state.ignored_instructions.update([&](IgnoredInstructions& ignored) {
    if (ignored.day == today) {
      // Stays at the largest value instead of wrapping to 0, which would start the notes over
      // within the same day.
      ignored.count = ignored.count == UINT32_MAX ? UINT32_MAX : ignored.count + 1;
    } else {
      ignored = IgnoredInstructions{today, 1};
    }
    // Returned from inside the update, so refusals arriving together each get their own number and
    // only one of them is the sixth.
    return ignored.count;
  });
  return ignored_text(why, count);
}

}  // namespace

uint64_t maker_hold_until(uint64_t expires, uint64_t now) {
  // With `now` at 1,000, an expiry of 5,000 gives 5,000, one of 500 gives 1,000, a hold already
  // over, and a very distant one gives 1,000 plus `kStopAtMost`. The saturating add keeps a huge
  // `now` from wrapping to an early end.
  return std::max(now, std::min(expires, add_saturating(now, update::kStopAtMost)));
}

json::Value instruction_json(const instruction::Instruction& taken, uint64_t now, bool applies) {
  const bool stop = std::holds_alternative<instruction::Stop>(taken.action);
  return json::Value{{"applies", applies},   {"expires", taken.expires},
                     {"kind", stop ? "stop" : "update"},
                     {"note", taken.note}, {"serial", taken.serial},
                     {"time", now}};
}

std::optional<std::string> ignored_text(const Error& why, uint32_t count) {
  if (count <= kIgnoredNoted) {
    return fmt::format("An instruction came in and was ignored, because {}.", why.full());
  }
  // Tests for equality, so the line appears once a day and later refusals fall through to nothing.
  if (count == kIgnoredNoted + 1) return std::string(kTooManyInstructions);
  return std::nullopt;
}

void on_instruction(AgentState& state, std::string_view envelope) {
  const uint64_t now = state.now();
  // Has three outcomes: an error is a refusal, an empty optional is nothing new, and a value is to
  // be acted on. Without update state, each envelope is refused for want of a key.
  Result<std::optional<instruction::Instruction>> taken =
      state.update ? state.update->take_instruction(envelope, now)
                   : fail("{}", update::kNoKey);
  std::string text;
  if (!taken) {
    std::optional<std::string> noted = count_ignored(state, taken.error(), now);
    if (!noted) return;
    text = std::move(*noted);
  } else if (!*taken) {
    return;
  } else {
    std::string_view answer = act_on(state, **taken, now);
    text = fmt::format("An instruction came in from Ferrolune: {} {}", (*taken)->note, answer);
  }
  state.logs->say("instruction", text);
  record_activity(state, activity::instruction(text, state.clock));
  // Comes last, once the state and the activity record hold what is being announced.
  state.announce();
}

}  // namespace ferrolune::daemon
