// `init`: a new backup and its key. Refuses a computer that already keeps a
// backup key (saying where its backup is, when it is set up), places the
// store (a folder, which must be empty and outside the state folder, an S3
// bucket, or the account's hosted storage with this computer added to it),
// creates the backup, keeps the key, writes the settings with the words
// unconfirmed, and shows the 24 words: as one JSON line for the app, or at a
// terminal with the quiz that confirms them and then what a pass will take.
// When keeping the key or writing the settings fails, the backup it made
// and the key it kept are taken back, so that it can be run again.
// Only the app may run it: the gate runs before. Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/commands/command.h"
#include "cli/commands/place.h"

namespace ferrolune::cli::cmd {

struct Init;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

// A computer that keeps a backup key but none of its settings.
inline constexpr std::string_view kAlreadyHasKey =
    "this computer already has a backup key. To carry on with that backup, use `ferrolune "
    "recover` and your 24 words";

// A set-up whose words were never confirmed (its quiz was stopped or failed)
// is finished with `words` and `confirm-words`, not by setting up again.
std::string unconfirmed_set_up_text();
// What a person whose set-up waits for its words does to take another place
// instead: take this one off, then set up again.
std::string start_over_text();

Result<void> init(const cli::cmd::Init& options);

// Each folder made canonical, or kept as given when it can't be.
// The folders of `folders` that aren't there, in order: nothing in one could
// be backed up. One that can't be looked at (no permission) may be there.
std::vector<std::filesystem::path> missing_folders(
    const std::vector<std::filesystem::path>& folders);

std::vector<std::filesystem::path> canonical_sources(const std::vector<std::filesystem::path>& given);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Init {
  std::optional<std::string> cloud;
  std::optional<Path> local;
  std::optional<Path> s3_config;
  std::vector<Path> source;
  bool machine = false;

  static CommandDecl decl() {
    auto args = backup_place("Sign in to the hosted service at this address",
                             "Back up to a folder or drive",
                             "JSON file describing hot and optional cold S3 storage");
    args.push_back(option("source", kPath, kRepeatable,
                          "Folders to protect. Defaults to your home folder"));
    args.push_back(flag("machine",
                        "For the app: take a `sign-in` session on stdin, as JSON, and print the "
                        "words as JSON"));
    CommandDecl c = declare("init", "Init",
                            "Create a new encrypted backup. Prints your 24 words once",
                            std::move(args));
    c.after_help = main::kS3FileHelp;
    return c;
  }
  static Result<Init> read(const Reader& r) {
    return Init{r.optional<std::string>("cloud"), r.optional<Path>("local"),
                r.optional<Path>("s3_config"), r.paths("source"), r.flag("machine")};
  }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::init(*this); }
};

}  // namespace ferrolune::cli::cmd
