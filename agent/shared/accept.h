// Accepting what storage shows now, and giving back the local cache: the
// work of `trust` and `reclaim` that the agent does on its handle and the
// front end does here when no agent answers; likewise vouching for this
// computer's clock and accepting that it is a copy of another.
//
// Thread-safety: no state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/state/state_folder.h"
#include "core/store/store.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kCantReachForReclaim =
    "Ferrolune can't reach your backup right now, so its folder cache stays: that's what lets "
    "you look through it for now. Try again once it's back";

// Each acceptance refuses, changing nothing, when nothing waited for it.
inline constexpr std::string_view kNothingToTrust =
    "there was nothing to accept: storage shows everything this computer remembers of it";
inline constexpr std::string_view kClockNotDoubted =
    "there was nothing to accept: no prune is held back for this computer's date and time";
inline constexpr std::string_view kNotACopy =
    "there was nothing to accept: Ferrolune hasn't taken this computer for a copy of another one";

// Forgets what this computer had seen of storage and accepts storage as it
// is now, when it showed less than this computer remembers (or index
// segments had gone); the number of snapshots there after.
Result<uint64_t> trust(repo::Repo& repo);

// Lets the prune held back for this computer's clock go ahead.
Result<void> trust_clock(repo::Repo& repo);

// Accepts that this computer is the copy of another it was taken for.
Result<void> continue_as_this_computer(repo::Repo& repo);

// Whether storage answers: the listing of the objects under "config".
Result<std::vector<store::ObjectInfo>> probe_store(std::shared_ptr<store::Store> store);

// Empties the pack cache of the state folder under `home` without opening
// the backup, once the store `config` names answers; the bytes given back.
// The cache is the only way to look through the backup while storage is out
// of reach, so it stays (kCantReachForReclaim) unless storage answers.
Result<uint64_t> reclaim(const config::Config& config,
                         const config::Home& home = config::real_home());

}  // namespace ferrolune::daemon
