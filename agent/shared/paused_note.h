// The record of pauses granted to callers other than the app: an anchored
// note "paused-by-others" in the state folder holding a compact JSON list of
// [start, end] pairs in unix seconds. Set-up and recovery start it empty, so
// a budget of pauses left by an earlier backup on this computer does not
// carry over. Main thread of the front end; the agent keeps its own lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/crypto/keys.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

using PausePairs = std::vector<std::pair<uint64_t, uint64_t>>;

// Every failure, no home folder included, is dropped: the record only
// limits pauses, and an unreadable one reads as empty.
void write_paused_by_others(const keys::Keys& keys, const PausePairs& pairs,
                            const config::Home& home = config::real_home());

}  // namespace ferrolune::daemon
