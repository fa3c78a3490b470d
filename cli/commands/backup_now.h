// Backing up now: asks the agent to start a pass and, when none answers,
// runs one pass in this process with its progress on standard error and a
// summary (or the pass's counts as one JSON line) on standard output.
//
// Main thread only: the foreground pass holds the state folder's lock for
// its whole length, and a second thread runs the pass itself. It stops on
// SIGINT or SIGTERM as `stop_on_signals` says.
#pragma once

#include <functional>

#include "base/error.h"
#include "cli/commands/command.h"
#include "core/backup/config.h"
#include "core/backup/progress.h"
#include "core/control/control.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"

namespace ferrolune::main {

inline constexpr std::string_view kWordsFirst =
    "nothing is uploaded until you've confirmed your 24 words. Run `ferrolune confirm-words`, "
    "and `ferrolune words` to see them again first";

Result<void> backup_now(bool json, bool full);

Result<void> backup_in_foreground(const config::Config& config, bool json);

// Runs the pass on its own thread; in text mode writes a progress line to
// standard error every 250 ms until it ends, and then a line break, so that
// the summary or the error after it starts on a line of its own. Once the
// upload limit (`upload_limit_mbps`, 0 for none) first holds the pass back,
// a line above it says so.
Result<repo::Snapshot> show_backup_progress(repo::Repo& repo, const backup::BackupConfig& config,
                                            control::Control& control,
                                            backup::Progress& progress, bool json,
                                            uint64_t upload_limit_mbps = 0);

// The summary of a pass that saved or kept `snapshot`: the "Done" line and,
// after errors, what couldn't be read and the files that kept changing
// while they were read (at most 10 items of each), from the pass's progress.
std::string backup_summary(const repo::Snapshot& snapshot, double seconds,
                           const backup::Progress& progress);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Backup {
  bool json = false;
  bool full = false;

  static CommandDecl decl() {
    CommandDecl c = declare("backup-now", "Backup", "Back up now",
                            {flag("json", "Print one line of JSON at the end, for scripts and "
                                          "other programs, instead of progress and a summary"),
                             flag("full",
                                  "Look at every file rather than what's known to have changed. "
                                  "Ferrolune does this by itself once a week")});
    c.alias = "backup";
    return c;
  }
  static Result<Backup> read(const Reader& r) { return Backup{r.flag("json"), r.flag("full")}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::backup_now(json, full); }
};

}  // namespace ferrolune::cli::cmd
