/*
 * Asks the agent for a pause and words its reply. pause_command sends the minutes, an hour by
 * default, and pause_text tells from the returned `paused_until` what was granted, which can be
 * less than the hour asked for. No reply counts as success with its own message, while a failed
 * request is returned as an error.
 */
#include "cli/commands/pause.h"

#include <fmt/format.h>

#include <limits>

#include "base/plural.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"
#include "core/state/quiet_hours.h"
#include "platform/clock.h"

namespace ferrolune::main {
namespace {

constexpr std::string_view kNothingHappening =
    "The background agent isn't running, so nothing is happening.\n";

// A program with no terminal is held to short pauses: a longer one is a
// person's to ask for, at a terminal.
std::string for_longer(bool outside) {
  return fmt::format("For longer, run `ferrolune pause --for MINUTES`{}.\n",
                     outside ? " at a terminal" : "");
}

}  // namespace

std::string pause_text(bool minutes_given, const records::StatusReply& reply, uint64_t now,
                       bool outside) {
  const std::optional<uint64_t>& until = reply.paused_until;
  if (minutes_given) {
    // The largest value stands for a pause with no end, so it must be caught before moment_text
    // would format it as a date.
    if (!until || *until == std::numeric_limits<uint64_t>::max()) return std::string("Paused.\n");
    return fmt::format("Paused until {}.\n", schedule::moment_text(*until, now));
  }
  const std::string an_hour = "Paused for an hour. " + for_longer(outside);
  if (!until) return an_hour;
  // Both are unsigned: without the check, an end already past would wrap round to a huge number of
  // seconds.
  const uint64_t left = *until > now ? *until - now : 0;
  // Rounded up: 30 s left is still a minute of pause.
  const uint64_t minutes = left / 60 + (left % 60 != 0 ? 1 : 0);
  // Rounding up lets the seconds lost on the way still count as the full hour: 3,541 s left gives
  // 59 + 1 = 60 minutes. With 90 s left it is 2 minutes, and the shorter text is used.
  if (minutes > 59) return an_hour;
  return fmt::format("Paused for {}, which is what's left of today's hour. {}",
                     plural::count(minutes, "minute", "minutes"), for_longer(outside));
}

Result<void> pause_command(std::optional<uint64_t> minutes, bool outside) {
  // `minutes` is passed on to pause_text only as given or not, since the default would look the
  // same as `--for 60`.
  std::optional<records::StatusReply> reply =
      FL_TRY(ask_briefly<records::Cmd::Pause>({minutes.value_or(kPauseMinutes), outside}));
  if (!reply) {
    cli::print(kNothingHappening);
    return {};
  }
  cli::print(pause_text(minutes.has_value(), *reply, platform::system_clock().unix_seconds(),
                        outside));
  return {};
}

}  // namespace ferrolune::main
