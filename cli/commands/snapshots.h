// `ferrolune snapshots [--json]`: the points in time that can be restored.
// Asks the agent first and, when none answers, lists them from the backup
// opened here. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/command.h"
#include "core/repo/snapshot.h"

namespace ferrolune::main {

Result<void> snapshots_command(bool json);

// Said for an empty list; its JSON is the empty list.
inline constexpr std::string_view kNoSnapshots =
    "No snapshots yet. The first is made when a backup finishes.\n";

// One line per snapshot, the newest (last of the list) first; each
// snapshot not in `own` (the ids of this computer's) ends with the host of
// the computer that saved it. Without `own`, only snapshots whose number
// another shares are named.
std::string snapshot_lines(const std::vector<repo::Snapshot>& list,
                           const std::optional<std::vector<std::string>>& own);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Snapshots {
  bool json = false;

  static CommandDecl decl() {
    return declare("snapshots", "Snapshots", "List points in time you can restore from",
                   {json_at_terminal_flag()});
  }
  static Result<Snapshots> read(const Reader& r) { return Snapshots{r.flag("json")}; }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::snapshots_command(json); }
};

}  // namespace ferrolune::cli::cmd
