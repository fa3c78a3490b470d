// The status reply as the commands that show it read it, where a member of
// another kind than expected counts as absent. Pure; thread-safe.
#pragma once

#include "core/json/json_value.h"
#include "core/records/status.h"

namespace ferrolune::main {

// A status reply (of `status` and of the commands that answer with it) as
// its record; a reply that isn't an object holds nothing to show.
records::StatusReply status_read(const json::Value& reply);

}  // namespace ferrolune::main
