#include "core/records/command.h"

#include <utility>

namespace ferrolune::records {

Result<Command> read_command(std::string_view line) { return json::deserialize_json<Command>(line); }

Result<Conditions> read_conditions(json::Value rest) {
  return json::deserialize_value<Conditions>(std::move(rest));
}

}  // namespace ferrolune::records
