#include "cli/commands/access.h"

#include <optional>
#include <string>
#include <string_view>

#include "cli/console/output.h"
#include "core/backup/surroundings.h"

namespace ferrolune::main {
namespace {

// Yes, no, or unknown where it can't be told.
std::string_view access_word(std::optional<bool> access) {
  if (!access) return "unknown";
  return *access ? "yes" : "no";
}

}  // namespace

Result<void> access_command() {
  cli::print(std::string(access_word(surroundings::full_disk_access())) + "\n");
  return {};
}

}  // namespace ferrolune::main
