/*
 * Reads a status reply without failing: one that can't be read becomes a default record.
 */
#include "cli/commands/reply_values.h"

#include "core/json/json_record.h"

namespace ferrolune::main {

records::StatusReply status_read(const json::Value& reply) {
  return json::deserialize_value<records::StatusReply>(reply).value_or(records::StatusReply{});
}

}  // namespace ferrolune::main
