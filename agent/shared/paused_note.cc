/*
 * Keeps pauses in two anchored notes: the end of the present pause, and the list of spans granted
 * to outside callers. The end is replaced or removed outright, while the list is read, trimmed to
 * the last day and written back whole, which is why sync_paused_by_others does it under a lock.
 */
#include "agent/shared/paused_note.h"

#include <string>

#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/state/anchor.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kPausedByOthers = "paused-by-others";
inline constexpr std::string_view kPausedUntil = "paused-until";

// A static inside a function is made at first use, and the language makes that thread-safe, so the
// lock is ready however early it is asked for.
Mutex& outside_pause_lock() {
  static Mutex lock;
  return lock;
}

void write_paused_by_others(const keys::Keys& keys, const PausePairs& pairs,
                            const config::Home& home) {
  auto folder = config::app_support_dir(home);
  if (!folder) return;
  anchor::KeychainAnchor anchor(home);
  write_paused_by_others(*folder, keys, anchor, pairs);
}

void write_paused_by_others(const std::filesystem::path& folder, const keys::Keys& keys,
                            repo::Anchor& anchor, const PausePairs& pairs) {
  // An empty list is written too, as an empty array: a missing note would read back as the whole
  // allowance spent.
  json::Value list = json::Value::array();
  for (const auto& [start, end] : pairs) list.push_back(json::Value::array({start, end}));
  (void)repo::write_anchored(folder, kPausedByOthers, keys, json::write_compact(list), anchor);
}

PausePairs read_paused_by_others(const std::filesystem::path& folder, const keys::Keys& keys,
                                 repo::Anchor& anchor, uint64_t now) {
  auto read = json::deserialize_json<PausePairs>(
      repo::read_anchored(folder, kPausedByOthers, keys, anchor));
  // An unreadable record counts as the whole allowance spent just now.
  const uint64_t spent_from = now > kOutsidePauseAllowance ? now - kOutsidePauseAllowance : 0;
  // With `now` at 10000 the fallback pair is [6400, 10000]; at 3600 or less it starts at 0, as the
  // subtraction would wrap below zero.
  PausePairs pairs = read ? std::move(*read) : PausePairs{{spent_from, now}};
  std::erase_if(pairs, [&](const auto& pair) {
    // An end still ahead is settled first, because the subtraction is unsigned: with `now` 100 and
    // an end of 200 it would wrap and drop a running pause. A pair that ended 86400 seconds ago
    // goes, one at 86399 stays.
    return pair.second > now ? false : now - pair.second >= kOutsidePauseWindow;
  });
  return pairs;
}

void sync_paused_by_others(const std::filesystem::path& folder, const keys::Keys& keys,
                           repo::Anchor& anchor, std::optional<uint64_t> until, uint64_t now) {
  MutexLock lock(outside_pause_lock());
  PausePairs pairs = read_paused_by_others(folder, keys, anchor, now);
  bool changed = false;
  for (auto& [start, end] : pairs) {
    // No `until` differs from every end, so all running pairs are cut. With `now` 1000 and `until`
    // 5000, a pair ending at 5000 stays and one ending at 4000 now ends at 1000.
    if (end > now && end != until) {
      end = now;
      changed = true;
    }
  }
  // The fallback pair for an unreadable note ends at `now`, so it does not count as running and is
  // not by itself written over the note.
  if (changed) write_paused_by_others(folder, keys, anchor, pairs);
}

std::optional<uint64_t> read_paused_until(const std::filesystem::path& folder,
                                          const keys::Keys& keys, repo::Anchor& anchor,
                                          uint64_t now) {
  std::optional<uint64_t> until =
      repo::parse_decimal(repo::read_anchored(folder, kPausedUntil, keys, anchor));
  // A pause that ends exactly at `now` is over. The note itself stays in the folder; it only reads
  // as none.
  if (!until || now >= *until) return std::nullopt;
  return until;
}

void write_paused_until(const std::filesystem::path& folder, const keys::Keys& keys,
                        repo::Anchor& anchor, std::optional<uint64_t> until) {
  if (until) {
    (void)repo::write_anchored(folder, kPausedUntil, keys, std::to_string(*until), anchor);
  } else {
    (void)repo::remove_anchored(folder, kPausedUntil, anchor);
  }
}

}  // namespace ferrolune::daemon
