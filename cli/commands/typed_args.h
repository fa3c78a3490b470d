// What a person types for a lookup or a restore, made ready for the
// request: a path taken against the working folder, the snapshot `--at`
// names as the request's keys. Pure; thread-safe.
#pragma once

#include <filesystem>
#include <optional>

#include "core/records/protocol.h"
#include "core/restore/at.h"

namespace ferrolune::main {

// A path as a person types it: a relative one is taken against the working
// folder (its "." and ".." worked out by their names, as a shell's `cd`
// does), an absolute one as it is. Links are not followed: the backup holds
// a path as it was walked.
std::filesystem::path from_here(const std::filesystem::path& typed);

// The snapshot `--at` names, for a request: neither key without it.
records::PointKeys point_keys(const std::optional<restore::At>& at);

}  // namespace ferrolune::main
