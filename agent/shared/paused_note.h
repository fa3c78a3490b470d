// The notes that keep a pause across restarts, both anchored, so that an
// older copy of the state folder put back reads as no pause:
//   paused-until      the unix seconds a pause lasts until, in decimal; the
//                     largest 64-bit value for a pause without end;
//   paused-by-others  the pauses granted to callers other than the app, a
//                     compact JSON list of [start, end] pairs in unix
//                     seconds. Set-up and recovery start it empty, so a
//                     budget of pauses left by an earlier backup on this
//                     computer does not carry over.
// Every failure, no home folder included, is dropped: a note that can't be
// written leaves the pause in memory only, and one that can't be read reads
// as no pause. Thread-safety: no state of its own; the agent serialises its
// writers and the anchor its keychain updates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/thread_safety.h"
#include "core/crypto/keys.h"
#include "core/repo/notes.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

using PausePairs = std::vector<std::pair<uint64_t, uint64_t>>;

// Pauses from outside the app share this many seconds in any window.
inline constexpr uint64_t kOutsidePauseWindow = 86'400;
inline constexpr uint64_t kOutsidePauseAllowance = 3600;

void write_paused_by_others(const keys::Keys& keys, const PausePairs& pairs,
                            const config::Home& home = config::real_home());
void write_paused_by_others(const std::filesystem::path& folder, const keys::Keys& keys,
                            repo::Anchor& anchor, const PausePairs& pairs);

// The pairs of the note in `folder` that ended less than a day before
// `now`. A note that is missing, fails its anchor or does not read counts
// as the whole budget spent: the one pair [now - 3600, now].
PausePairs read_paused_by_others(const std::filesystem::path& folder, const keys::Keys& keys,
                                 repo::Anchor& anchor, uint64_t now);

// After the pause changed to `until` (none: not paused), the outside pauses
// still running end at `now`, all but the one that ends exactly when the
// new pause does, so that a pause ended or replaced early counts only for
// the time it held backups. Rewrites the note only when a pair changed.
// Takes the process-wide lock that every change of the note holds.
void sync_paused_by_others(const std::filesystem::path& folder, const keys::Keys& keys,
                           repo::Anchor& anchor, std::optional<uint64_t> until, uint64_t now);

// Held by every read-modify-write of paused-by-others in this process.
Mutex& outside_pause_lock();

// The end of the pause the note in `folder` holds while `now` lies before
// it; none when there is no pause in force. The text is taken as written
// (no trimming): an optional "+" and digits within 64 bits.
std::optional<uint64_t> read_paused_until(const std::filesystem::path& folder,
                                          const keys::Keys& keys, repo::Anchor& anchor,
                                          uint64_t now);
// Writes the end in decimal, or removes the note for none.
void write_paused_until(const std::filesystem::path& folder, const keys::Keys& keys,
                        repo::Anchor& anchor, std::optional<uint64_t> until);

}  // namespace ferrolune::daemon
