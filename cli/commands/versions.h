// `ferrolune versions PATH [--json]`: every saved version of one file and how
// long each stays. The work is in history.cc.
#pragma once

#include "cli/commands/command.h"
#include "cli/commands/history.h"

namespace ferrolune::cli::cmd {

struct Versions {
  Path path;
  bool json = false;

  static CommandDecl decl() {
    return declare("versions", "Versions", "Every saved version of one file, and how long each stays",
                   {positional("path", kPath, kRequired,
                               "The file as it was backed up. A relative path starts from the "
                               "working folder"),
                    json_flag()});
  }
  static Result<Versions> read(const Reader& r) {
    return Versions{FL_TRY(r.required<Path>("path")), r.flag("json")};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::versions_command(*this); }
};

}  // namespace ferrolune::cli::cmd
