/*
 * Holds the tests a prune must pass and the cleanup after a repacking that failed. The guards
 * return an error to stop the prune or an empty result to let it go on. Most only look at state;
 * guard_judgment also writes it, leaving a held note when it trips and moving the judged note when
 * it passes, which the next prune then measures from. Times are unsigned seconds, with saturating
 * sums so that extreme clocks can't wrap around.
 */
#include "core/upkeep/guards.h"

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "base/plural.h"
#include "base/saturating.h"
#include "base/state_names.h"
#include "core/index/index_files.h"
#include "core/index/segment_object.h"
#include "core/repo/notes.h"
#include "core/store/store.h"

namespace ferrolune::retention {
namespace {

constexpr uint64_t kWindow = 5'184'000;  // 60 days
constexpr uint64_t kDaySeconds = 86'400;
constexpr int64_t kClockSlack = 120;
// The greatest age of the lease's last write, in seconds, at which undo_repack still deletes;
// exactly this age still counts.
constexpr uint64_t kLeaseFresh = 1'199;

std::string days(uint64_t n) { return plural::count(n, "day", "days"); }

// Runs of blanks give no empty fields: "a  b" gives "a" and "b".
std::vector<std::string> fields_of(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t blank = text.find(' ', at);
    const size_t end = blank == std::string_view::npos ? text.size() : blank;
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// How long the last judgment may be trusted to cover: 60 days, or the time
// since then that this boot session's uptime vouches for, plus a day.
uint64_t window_of(const std::vector<std::string>& fields,
                   const std::optional<std::pair<std::string, uint64_t>>& uptime) {
  // The fields are those guard_judgment writes: time, boot session, uptime. A note written without
  // uptime has only the first, and uptimes of different sessions can't be subtracted, so both get
  // the plain window.
  if (fields.size() < 3 || !uptime || uptime->first != fields[1]) return kWindow;
  const std::optional<uint64_t> then = repo::parse_decimal(fields[2]);
  if (!then) return kWindow;
  // With 1,000,000 noted and an uptime of 7,000,000 now, 6,000,000 + 86,400 = 6,086,400 seconds
  // are vouched for, about 70 days, which beats the 60. A shorter span never narrows the window.
  const uint64_t vouched = uptime->second >= *then ? add_saturating(uptime->second - *then, kDaySeconds)
                                                   : kDaySeconds;
  return std::max(kWindow, vouched);
}

}  // namespace

Result<void> guard_rollback(const repo::Repo& repo, std::span<const repo::Snapshot> list) {
  const std::vector<repo::Snapshot> listed(list.begin(), list.end());
  if (auto text = repo.rollback(listed)) {
    return fail(RolledBack{fmt::format(
        "{}. It may have been rolled back, so nothing was pruned. If this is expected, "
        "`ferrolune trust` accepts storage as it stands",
        *text)});
  }
  if (const auto gone = repo.vanished(); !gone.empty()) {
    return fail(RolledBack{fmt::format(
        "{} index segments this computer had read have gone from storage, with no note from a "
        "computer that pruned them, so nothing was pruned. If you moved or restored this backup "
        "yourself, `ferrolune trust` accepts storage as it stands",
        gone.size())});
  }
  return {};
}

Result<void> guard_unreadable(const repo::Repo& repo) {
  // Only keys under snapshots/ stop the prune; other unreadable ones are passed over.
  std::vector<std::string> keys;
  for (const std::string& key : repo.unreadable_snapshots())
    if (key.starts_with("snapshots/")) keys.push_back(key);
  if (keys.empty()) return {};
  return fail("{} won't open, and what it needs could look dead, so nothing was pruned",
              fmt::join(keys, ", "));
}

Result<void> guard_clock(store::Store& store, int64_t now, uint64_t wall) {
  const std::optional<int64_t> offset = store.clock_offset();
  // Without a known offset there is nothing to compare, so the guard passes.
  if (!offset || (*offset >= -kClockSlack && *offset <= kClockSlack)) return {};
  // Storage's time, saturating at both ends of the unsigned range.
  const uint64_t magnitude = *offset < 0 ? uint64_t(-(*offset + 1)) + 1 : uint64_t(*offset);
  // A positive offset means this computer is ahead: with `wall` at 1,000,000, an offset of 300
  // puts storage at 999,700 and -300 puts it at 1,000,300. The magnitude adds one before negating
  // because negating the lowest int64_t directly would overflow.
  const uint64_t storage =
      *offset < 0 ? add_saturating(wall, magnitude) : subtract_saturating(wall, magnitude);
  const uint64_t ours = now < 0 ? 0 : uint64_t(now);
  // The smaller is taken from the larger, as an unsigned difference would wrap below zero.
  const uint64_t d = storage > ours ? storage - ours : ours - storage;
  if (d <= kDaySeconds) return {};
  // Rounded to the nearest day: 100,000 seconds reads as 1 day, 130,000 as 2.
  return fail(
      "this computer's clock and storage's are {} apart, so nothing was pruned until one of them "
      "is put right",
      days((d + kDaySeconds / 2) / kDaySeconds));
}

Split split_future(std::span<const repo::Snapshot> list, uint64_t now) {
  Split out;
  for (const repo::Snapshot& s : list) {
    // The limit itself is still judged: with `now` at 10,000, a snapshot at 13,600 is judged and
    // one at 13,601 set aside.
    if (s.time_unix > add_saturating(now, kFutureSlack)) {
      out.future.insert(s.id);
    } else {
      out.judged.push_back(s);
    }
  }
  return out;
}

Result<void> guard_judgment(const repo::Repo& repo, const Retention& policy,
                            std::span<const repo::Snapshot> judged,
                            const std::set<std::string>& keep, uint64_t now) {
  const auto uptime = repo.uptime();
  const std::vector<std::string> fields =
      fields_of(repo::read_note(repo.state_folder(), kJudgedNote, repo.keys()));
  const std::optional<uint64_t> last =
      fields.empty() ? std::nullopt : repo::parse_decimal(fields[0]);
  // With no readable earlier time there is nothing to measure from; the guard passes and writes
  // the first note below.
  if (last) {
    // A clock that jumped ahead can't stretch this. Last judged on day 100 with a 60-day window, a
    // clock showing day 400 gives day 160, so losing a snapshot the policy keeps until day 200
    // trips the guard.
    const uint64_t horizon = std::min(add_saturating(*last, window_of(fields, uptime)), now);
    const auto until = policy.kept_until_past(judged, horizon, repo.former_computers());
    uint64_t flagged = 0;
    const repo::Snapshot* first = nullptr;
    for (const repo::Snapshot& s : judged) {
      if (keep.contains(s.id)) continue;
      auto it = until.find(s.id);
      // Only an entry that ends by the horizon accounts for a snapshot going; one without an entry
      // is flagged too.
      if (it != until.end() && it->second <= horizon) continue;
      // The message dates the loss by the first flagged in list order, which is the oldest only if
      // `judged` runs oldest first.
      if (first == nullptr) first = &s;
      ++flagged;
    }
    if (flagged > 0) {
      // Best effort: kept for `trust-clock`, which accepts only what waits.
      (void)repo::write_note(repo.state_folder(), repo::note::kRetentionHeld, repo.keys(), "held");
      // Returns before the judged note is rewritten, so a retry is measured from the same last
      // judgment.
      return fail(Tripped{fmt::format(
          "{} would go, back to one saved {} ago, that the policy can't have let go within {} of "
          "the last prune, and this computer's clock says that was {} ago, so nothing was "
          "pruned. If this computer's date and time are right, `ferrolune trust-clock` lets it "
          "go ahead",
          plural::count(flagged, "snapshot", "snapshots"),
          days(subtract_saturating(now, first->time_unix) / kDaySeconds),
          days(subtract_saturating(horizon, *last) / kDaySeconds),
          days(subtract_saturating(now, *last) / kDaySeconds))});
    }
  }
  const std::string text = uptime ? fmt::format("{} {} {}", now, uptime->first, uptime->second)
                                  : fmt::format("{}", now);
  // Removed before the judged note moves: if this fails, the old time stays and the next prune
  // judges from it again.
  FL_CHECK(index::remove_if_any(repo.state_folder() / repo::note::kRetentionHeld));
  return repo::write_note(repo.state_folder(), kJudgedNote, repo.keys(), text);
}

void undo_repack(repo::Repo& repo, const PruneLease& lease,
                 const std::vector<std::string>& segments,
                 const std::vector<index::SegmentPack>& packs) {
  // Asked again before each delete in storage, since the lease can run out while earlier ones are
  // under way.
  auto fresh = [&] { return !lease.lapsed() && lease.since_write() <= kLeaseFresh; };
  // A segment still held here would go out with the next send and list
  // packs deleted below, moving live blobs' places to nowhere.
  for (const std::string& name : segments)
    (void)index::remove_if_any(repo.state_folder() / names::kHeldSegments / name);
  // If the note can't be left, nothing is deleted from storage. Without segments no note is needed
  // and the packs go directly.
  if (!segments.empty() && !repo.leave_prune_note(repo::PruneNote{{}, segments})) return;
  store::Store& store = *repo.store();
  for (const std::string& name : segments) {
    if (!fresh() || !store.remove(index::segment_key(name))) break;
  }
  for (const index::SegmentPack& p : packs) {
    if (!fresh()) break;
    (void)store.remove(store::pack_key(p.tier, p.id));  // a stray the next prune finds
    // Dropped from the cache whether or not the delete succeeded.
    repo.drop_cached_pack(p.id);
  }
}

}  // namespace ferrolune::retention
