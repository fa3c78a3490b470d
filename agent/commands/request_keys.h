// The keys of a request that handlers read beyond the typed ones: values
// from `rest` that count only in the one JSON type the command takes (any
// other value reads as absent, never as a failure), and the snapshot a
// request names.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "core/records/command.h"
#include "core/restore/at.h"

namespace ferrolune::daemon {

// A JSON non-negative integer; a string, a negative number or a fraction is
// absent.
std::optional<uint64_t> unsigned_key(const json::Value& rest, std::string_view key);

// The snapshot `seq` names, narrowed by the id prefix in `snapshot`; none
// without `seq` (a prefix alone names nothing).
std::optional<restore::At> point_of(const records::Command& request);

}  // namespace ferrolune::daemon
