/*
 * Turns the parent check's yes or no into a Result.
 */
#include "cli/console/gate.h"

#include "update/codesign.h"

namespace ferrolune::main {

Result<void> require_app_parent() {
  if (codesign::parent_is_not_app()) return fail(Error::of(NotAtTerminal{}));
  return {};
}

}  // namespace ferrolune::main
