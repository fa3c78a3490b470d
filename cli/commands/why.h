// Why a path is or isn't backed up, in one or two sentences.
//
// Whether a rule keeps the path out is judged here, from the settings and
// the exclusion rules, exactly as a pass would judge it. Whether it has been
// saved needs a look inside the backup, which is the app's to take: the
// app, or a person at a terminal in its place, asks the agent (or, with
// none, opens the backup itself); a script is told that the app says.
//
// Main thread only; no state survives a call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/commands/command.h"
#include "core/json/json_value.h"
#include "core/records/settings.h"
#include "core/records/upkeep_shapes.h"

namespace ferrolune::main {

// Loads the settings with their guard, then `why`.
Result<void> why_command(const std::filesystem::path& path);

// Prints the answer for `path` on standard output.
Result<void> why(const config::Config& config, const std::filesystem::path& path);

// The answer of the agent's `saved` for the resolved path, or of the same
// lookup done here; none when neither the app nor a person at a terminal
// asks, and none on any failure.
std::optional<records::SavedReply> saved_record(const config::Config& config,
                                               const std::filesystem::path& path);

// The path to judge: the folder part made canonical and the last name joined
// to it, so that a link at the end is judged as the link itself. A path
// ending in "." or ".." is made canonical whole; what can't be made canonical
// is made absolute as it is spelled.
std::filesystem::path resolve_for_why(const std::filesystem::path& given);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Why {
  Path path;

  static CommandDecl decl() {
    return declare("why", "Why", "Explain why a path is or isn't backed up",
                   {positional("path", kPath, kRequired,
                               "The file or folder to ask about. A relative path starts from the "
                               "working folder")});
  }
  static Result<Why> read(const Reader& r) { return Why{FL_TRY(r.required<Path>("path"))}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::why_command(path); }
};

}  // namespace ferrolune::cli::cmd
