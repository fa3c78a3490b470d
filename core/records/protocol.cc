#include "core/records/protocol.h"

#include <utility>

#include "base/utf8.h"
#include "core/records/path_text.h"

namespace ferrolune::records {

// The table is indexed by the command; a row out of place would answer one
// command with another's rules.
static_assert([] {
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (static_cast<size_t>(kCommands[i].cmd) != i) return false;
  }
  return true;
}());

std::optional<Cmd> find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return spec.cmd;
  }
  return std::nullopt;
}

json::Value with_exact_paths(json::Value request) {
  for (std::string_view key : {"path", "dest"}) {
    auto it = request.find(std::string(key));
    if (it == request.end() || !it->is_string()) continue;
    const std::string bytes = it->get<std::string>();
    if (std::optional<std::string> exact = exact_bytes(bytes)) {
      *it = utf8::lossy(bytes);
      request[std::string(key) + std::string(kExactSuffix)] = std::move(*exact);
    }
  }
  return request;
}

}  // namespace ferrolune::records
