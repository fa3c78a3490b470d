#include "agent/commands/pause_budget.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/state/hold.h"
#include "base/thread_safety.h"
#include "core/records/protocol.h"

namespace ferrolune::daemon {
namespace {

constexpr uint64_t kMinute = 60;

uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Taken before the note's own lock, and held while the pause is set.
Mutex& outside_requests_lock() {
  static Mutex mutex;
  return mutex;
}

}  // namespace

uint64_t outside_pause_used(const PausePairs& pairs, uint64_t now) {
  const uint64_t since = minus(now, kOutsidePauseWindow);
  uint64_t used = 0;
  for (const auto& [start, end] : pairs) {
    used += minus(std::min(end, now), std::max(start, since));
  }
  return used;
}

std::optional<uint64_t> outside_pause_grant(const PausePairs& pairs, uint64_t now,
                                            uint64_t minutes) {
  const uint64_t left = minus(kOutsidePauseAllowance, outside_pause_used(pairs, now));
  if (left < kMinute) return std::nullopt;
  return std::min(left / kMinute, minutes);
}

Result<void> grant_outside_pause(const OutsidePauseNote& note, uint64_t now, uint64_t minutes,
                                 const std::function<void(uint64_t until)>& set_pause) {
  MutexLock one_at_a_time(outside_requests_lock());
  std::optional<uint64_t> granted;
  {
    MutexLock lock(outside_pause_lock());
    PausePairs pairs = read_paused_by_others(note.folder, note.keys, note.anchor, now);
    granted = outside_pause_grant(pairs, now, minutes);
    // Written back as read, which lets the pairs older than a day go.
    if (!granted) write_paused_by_others(note.folder, note.keys, note.anchor, pairs);
  }
  if (!granted) {
    return fail(fmt::runtime(kOutsidePauseSpent), records::kLongestOutsidePause);
  }
  const uint64_t until = now + kMinute * *granted;
  set_pause(until);
  {
    MutexLock lock(outside_pause_lock());
    PausePairs pairs = read_paused_by_others(note.folder, note.keys, note.anchor, now);
    // The new pause replaced any outside pause still running, even one that
    // happened to end when the new one does: it counts up to now only.
    for (auto& pair : pairs) pair.second = std::min(pair.second, now);
    pairs.emplace_back(now, until);
    write_paused_by_others(note.folder, note.keys, note.anchor, pairs);
  }
  return {};
}

Result<void> grant_pause_from_outside(AgentState& state, uint64_t minutes) {
  const OutsidePauseNote note{state.state_folder(), state.repo->keys(), *state.anchor};
  return grant_outside_pause(note, state.now(), minutes,
                             [&](uint64_t until) { set_pause(state, until); });
}

}  // namespace ferrolune::daemon
