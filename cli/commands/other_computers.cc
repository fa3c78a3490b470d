/*
 * Writes one line per computer in the order given, and an empty string for an empty list. The host
 * is escaped because it is printed to a terminal.
 */
#include "cli/commands/other_computers.h"

#include <fmt/format.h>

#include "base/visible.h"

namespace ferrolune::main {

std::string others_text(const std::vector<history::OtherComputer>& others) {
  std::string out;
  for (const history::OtherComputer& o : others) {
    out += fmt::format(
        "{} also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
        "{}` looks through its newest.\n",
        visible::escaped(o.host), o.at);
  }
  return out;
}

}  // namespace ferrolune::main
