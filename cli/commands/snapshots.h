// `ferrolune snapshots [--json]`: the points in time that can be restored.
// The work is in browse.cc.
#pragma once

#include "cli/commands/browse.h"
#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Snapshots {
  bool json = false;

  static CommandDecl decl() {
    return declare("snapshots", "Snapshots", "List points in time you can restore from",
                   {json_flag()});
  }
  static Result<Snapshots> read(const Reader& r) { return Snapshots{r.flag("json")}; }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::snapshots_command(json); }
};

}  // namespace ferrolune::cli::cmd
