/*
 * Settles the address, given or prompted for, before asking the service; a failed prompt sends no
 * request.
 */
#include "cli/commands/request_code.h"

#include "cli/console/terminal.h"
#include "core/store/cloud_service.h"

namespace ferrolune::main {

Result<void> request_code(std::string_view api, const std::optional<std::string>& email) {
  std::string address = email ? *email : FL_TRY(prompt(""));
  return store::cloud::request_code(api, address);
}

}  // namespace ferrolune::main
