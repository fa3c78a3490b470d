// `ferrolune versions PATH [--json]`: every saved version of one file and how
// long each stays. Asks the agent first and, when none answers, looks in
// the backup opened here; with `json` it prints the record for the app
// instead of text. A path with no saved version prints why and ends the
// process with status 1 (with `json`, the empty history and success); a
// relative path starts from the working folder. A folder on this computer
// (without `json`) lists only what a file of its name left in the backup,
// and is refused with where its contents are shown when there is none. Only
// the app (or a person at a terminal) may ask.
//
// The text makers are pure: they take the record, the present time (unix
// seconds) and what the file is now. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands/command.h"
#include "cli/commands/retention_words.h"
#include "core/restore/history_results.h"

namespace ferrolune::cli::cmd {

struct Versions;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> versions_command(const cli::cmd::Versions& command);

// "2026-03-05": the UTC date of a unix time.
std::string date_text(uint64_t unix_seconds);

// What is at the file's path on this computer now, when it isn't a folder:
// whether the newest copy is still what it holds. With none (nothing there,
// or a folder), the newest copy is no longer what is there.
struct FileHere {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

// A folder saved at a path that a file's versions are listed for.
struct FolderThen {
  std::string shown;  // the path as shown
  uint64_t seq = 0;   // the newest snapshot that holds it
};

// `folder_now`: the path as shown, when it is a folder now and `history`
// holds the versions of the file saved there before. `folder_then`: a
// folder saved there, whose snapshots `history` no longer lists.
std::string versions_text(const history::FileHistory& history, uint64_t now,
                          const std::optional<FileHere>& here = std::nullopt,
                          const std::optional<std::string>& folder_now = std::nullopt,
                          const std::optional<FolderThen>& folder_then = std::nullopt);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Versions {
  Path path;
  bool json = false;

  static CommandDecl decl() {
    CommandDecl c = declare(
        "versions", "Versions", "Every saved version of one file, and how long each stays",
        {positional("path", kPath, kRequired,
                    "The file as it was backed up. A relative path starts from the working "
                    "folder"),
         json_at_terminal_flag()});
    c.after_help = main::kRetentionHelp;
    return c;
  }
  static Result<Versions> read(const Reader& r) {
    return Versions{FL_TRY(r.required<Path>("path")), r.flag("json")};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::versions_command(*this); }
};

}  // namespace ferrolune::cli::cmd
