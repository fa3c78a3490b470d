/*
 * These pacing rules work only on the times and results handed in, and the one thing they change
 * is the PassCredit given to spend_credit. failed_end and own_walk_end settle how a turn ended,
 * and spends_credit and turn_wait take that answer. For walks that no change starts, own_walk_at
 * names the time that wait_for_work_time shortens a wait to, and rescan_due answers whether such a
 * walk is owed now.
 */
#include "agent/state/pacing.h"

#include <algorithm>

#include "agent/shared/failure_words.h"
#include "base/error_kinds.h"

namespace ferrolune::daemon {

using std::chrono::nanoseconds;

std::chrono::nanoseconds spend_credit(PassCredit& credit, nanoseconds now) {
  const nanoseconds elapsed = now > credit.at ? now - credit.at : nanoseconds{0};
  // Moves even when the clock went back, so later credit is earned from the new reading.
  credit.at = now;
  const double earned = std::chrono::duration<double>(elapsed) / kCreditRefill;
  // The cap comes before the pass is taken off: from full credit, six passes at once end at 0 and
  // wait nothing, and the seventh reaches -1 and waits 300 s.
  credit.credit = std::max(std::min(credit.credit + earned, kFullCredit) - 1.0, kLeastCredit);
  if (credit.credit >= 0) return nanoseconds{0};
  return std::chrono::duration_cast<nanoseconds>(-credit.credit *
                                                 std::chrono::duration<double>(kCreditRefill));
}

bool walk_due_by_time(uint64_t now, uint64_t last_full_walk) {
  // The first test keeps the unsigned subtraction from wrapping.
  return now < last_full_walk || now - last_full_walk > kFullWalkEvery;
}

bool full_walk_due(const WalkInputs& in) {
  return walk_due_by_time(in.now, in.last_full_walk) || in.rules_changed || !in.watcher ||
         in.asked_full || in.walk_owed || in.rescan_due;
}

bool spends_credit(TurnEnd end) { return end == TurnEnd::Saved; }

std::chrono::nanoseconds turn_wait(TurnEnd end) {
  switch (end) {
    case TurnEnd::Failed:
      return kRetryWait;
    case TurnEnd::ShutOut:
      return kShutOutWait;
    case TurnEnd::DiskFull:
      return kDiskFullWait;
    case TurnEnd::Saved:
    case TurnEnd::NothingNew:
      break;
  }
  return kIdleWait;
}

bool shut_out_by(const Error& failure) {
  const store::Refused* refused = store::find_refused(failure);
  return refused && (refused->status == 402 || refused->status == 507);
}

TurnEnd failed_end(const Error& failure) {
  if (shut_out_by(failure)) return TurnEnd::ShutOut;
  return is_disk_full(failure) ? TurnEnd::DiskFull : TurnEnd::Failed;
}

TurnEnd own_walk_end(TurnEnd end, bool own_walk, bool kept) {
  return own_walk && kept && end == TurnEnd::Saved ? TurnEnd::NothingNew : end;
}

bool rescan_due(const OwnWalks& walks, nanoseconds now) {
  return walks.unwatched || !walks.watcher ||
         (walks.rescan_pending && now >= walks.rescan_not_before);
}

std::optional<nanoseconds> own_walk_at(const OwnWalks& walks) {
  std::optional<nanoseconds> at;
  if (walks.rescan_pending) at = walks.rescan_not_before;
  if (walks.unwatched || !walks.watcher) {
    const nanoseconds look = walks.walked_at + kUnwatchedLook;
    // With a rescan allowed at 3600 s and a walk that ended at 0 s, the look at 180 s wins.
    at = at ? std::min(*at, look) : look;
  }
  return at;
}

std::chrono::nanoseconds wait_for_work_time(nanoseconds timeout, std::optional<nanoseconds> walk_at,
                                            nanoseconds now) {
  if (!walk_at) return timeout;
  const nanoseconds left = *walk_at > now ? *walk_at - now : nanoseconds{0};
  // The floor holds for the time left, not for `timeout`: a shorter timeout still stands.
  return std::min(timeout, std::max<nanoseconds>(left, kShortestWait));
}

}  // namespace ferrolune::daemon
