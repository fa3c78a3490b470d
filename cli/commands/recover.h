// `recover`: connects this computer to an existing backup with its 24 words.
// Refused while an agent answers (it has the backup open). The place is
// chosen first, but a take-over of the account's computer is only asked for
// once the words make a key and that key is no danger to one already kept
// here. Once connected it says what it protects and how the agent, which
// does the backing up, is started. Main thread only.
#pragma once

#include <functional>

#include "base/error.h"
#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Recover;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

inline constexpr std::string_view kAgentHasIt =
    "the background agent is running, and it has this backup open already. `ferrolune status` "
    "says if anything needs accepting";
inline constexpr std::string_view kOtherBackupsKey =
    "this computer already has the key to a different backup, and that may be the only copy. To "
    "replace it, take Ferrolune off this computer first with `ferrolune uninstall`, with those "
    "words to hand";

// A recovery typed with words that make a key of another backup.
inline constexpr std::string_view kOtherBackupsWords =
    "those 24 words are another backup's, so they don't open this one. Type the words written "
    "down when this backup was set up";

// `gate` is the app-only gate, run only when no key is kept yet.
Result<void> recover(const cli::cmd::Recover& options, const std::function<Result<void>()>& gate);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Recover {
  std::optional<std::string> cloud;
  std::optional<Path> local;
  std::optional<Path> s3_config;
  bool machine = false;

  static CommandDecl decl() {
    auto args = backup_place("Sign in to the hosted service at this address",
                             "The folder or drive the backup is in",
                             "JSON file describing the backup's hot and optional cold S3 storage");
    args.push_back(flag("machine",
                        "For the app: read a `sign-in` session, the computer and the words on "
                        "stdin, as JSON"));
    return declare("recover", "Recover",
                   "Connect this computer to an existing backup using your 24 words",
                   std::move(args));
  }
  static Result<Recover> read(const Reader& r) {
    return Recover{r.optional<std::string>("cloud"), r.optional<Path>("local"),
                   r.optional<Path>("s3_config"), r.flag("machine")};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate& gate) const { return main::recover(*this, gate); }
};

}  // namespace ferrolune::cli::cmd
