// The snapshot list in the agent's `snapshots` reply, read back by the front
// end. The records are the stored form key for key (core/repo/snapshot.h),
// so one writer and one reader serve storage, replies and output. Pure
// function; thread-safe.
#pragma once

#include <vector>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/repo/snapshot.h"

namespace ferrolune::records {

// The list of snapshots under `records` in the reply (used up). A reply
// without `records` fails as a null where a sequence was expected; one bad
// snapshot fails the whole list.
Result<std::vector<repo::Snapshot>> snapshots_from_reply(json::Value reply);

}  // namespace ferrolune::records
