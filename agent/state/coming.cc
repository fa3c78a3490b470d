#include "agent/state/coming.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/state/hold.h"
#include "core/state/quiet_hours.h"

namespace ferrolune::daemon {

namespace {

constexpr std::string_view kWaiting = "Changes are waiting.";
constexpr std::string_view kWaitingForRoom =
    "Changes are waiting for room on the full disk: free up some space there and they're saved "
    "by themselves.";

// Why changes wait while a hold keeps passes back, with its end when it has
// one (`at`, written already).
std::string held_note(const records::Hold& hold, const std::optional<std::string>& at) {
  const std::string_view reason = hold.reason;
  if (reason == kPaused) {
    return at ? fmt::format("Changes are waiting for the pause to end at {}.", *at)
              : "Changes are waiting until you resume.";
  }
  if (reason == kQuietHours && at) {
    return fmt::format("Changes are waiting for quiet hours to end at {}.", *at);
  }
  if (reason == kHot) return "Changes are waiting for this computer to cool down.";
  if (reason == kMeteredNetwork || reason == kBlockedNetwork) {
    return "Changes are waiting for another network.";
  }
  if (reason == kSettings) return "Changes are waiting for the settings to be put right.";
  return at ? fmt::format("Changes are waiting until {}.", *at) : std::string(kWaiting);
}

// When the worker's time comes: a clock time names a minute, so within the
// last one it would read as a time already here.
std::string when_text(uint64_t at, uint64_t now) {
  if (at <= now) return "now";
  if (at - now < 60) return "in under a minute";
  return "at " + schedule::moment_text(at, now);
}

std::string worker_note(const NextPass& next, bool waiting, const std::string& when) {
  switch (next.why) {
    case NextPassWhy::Gathering:
      return fmt::format("Changes are waiting. The next backup starts {}.", when);
    case NextPassWhy::Credit:
      return fmt::format(
          "Changes are waiting. Several backups ran one after another, so the next starts {}.",
          when);
    case NextPassWhy::Retry:
      return fmt::format("{}Ferrolune tries again {}.", waiting ? "Changes are waiting. " : "",
                         when);
    case NextPassWhy::Room:
    case NextPassWhy::None:
      break;
  }
  return std::string(kWaiting);
}

}  // namespace

ComingShown coming_shown(const ComingInputs& in, uint64_t now) {
  const bool waiting = in.folders != 0;
  const std::optional<uint64_t> worker_at =
      in.next.at != 0 ? std::optional<uint64_t>(in.next.at) : std::nullopt;
  auto text = [now](uint64_t at) { return schedule::moment_text(at, now); };
  ComingShown out;
  if (in.hold) {
    // Nothing passes before the hold ends, nor before the worker's own time;
    // and only when something is to pass.
    if (in.hold->until && (waiting || worker_at)) {
      out.next_pass = std::max(*in.hold->until, worker_at.value_or(0));
    }
    if (waiting) {
      const std::optional<std::string> at =
          in.hold->until ? std::optional(text(*in.hold->until)) : std::nullopt;
      out.note = held_note(*in.hold, at);
    }
    return out;
  }
  if (in.words_unconfirmed) {
    if (waiting) out.note = "Changes are waiting for your 24 words to be confirmed.";
    return out;
  }
  out.next_pass = worker_at;
  if (in.backing_up) return out;
  // Room comes back when someone frees it, at no time the agent can tell.
  if (in.next.why == NextPassWhy::Room) {
    if (waiting) out.note = std::string(kWaitingForRoom);
    return out;
  }
  // A retry comes whether or not changes wait; the other times only matter
  // to changes.
  if (worker_at && (waiting || in.next.why == NextPassWhy::Retry)) {
    out.note = worker_note(in.next, waiting, when_text(*worker_at, now));
  } else if (waiting) {
    out.note = std::string(kWaiting);
  }
  return out;
}

}  // namespace ferrolune::daemon
