// `footprint`: what Ferrolune keeps on this computer, row by row, always
// worked out in this process (it only reads the state folder). Main thread.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/commands/command.h"
#include "core/records/upkeep_shapes.h"

namespace ferrolune::main {

Result<void> footprint_command(bool json);
// The rows and the total, sizes for people.
std::string footprint_text(const records::Footprint& footprint);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Footprint {
  bool json = false;

  static CommandDecl decl() {
    return declare("footprint", "Footprint",
                   "Every byte Ferrolune keeps on this computer, and what it's for",
                   {json_flag()});
  }
  static Result<Footprint> read(const Reader& r) { return Footprint{r.flag("json")}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::footprint_command(json); }
};

}  // namespace ferrolune::cli::cmd
