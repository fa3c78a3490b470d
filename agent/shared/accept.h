// Accepting what storage shows now, and giving back the local cache: the
// work of `trust` and `reclaim` that the agent does on its handle and the
// front end does here when no agent answers. (`trust_clock` and accepting a
// copy are one call each on the handle: repo::Repo::trust_clock and
// repo::Repo::accept_copy.)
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

// Forgets what this computer had seen of storage and accepts storage as it
// is now; the number of snapshots there after.
Result<uint64_t> trust(repo::Repo& repo);

// Whether storage answers: the listing of the objects under "config".
Result<std::vector<store::ObjectInfo>> probe_store(std::shared_ptr<store::Store> store);

// Empties the pack cache of the state folder under `home` without opening
// the backup, once the store `config` names answers; the bytes given back.
// The cache is the only way to look through the backup while storage is out
// of reach, so it stays (kCantReachForReclaim) unless storage answers.
Result<uint64_t> reclaim(const config::Config& config,
                         const config::Home& home = config::real_home());

}  // namespace ferrolune::daemon
