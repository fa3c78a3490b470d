// `ferrolune search NAME [--at SNAPSHOT] [--limit N] [--json]`: find saved
// files by name. Asks the agent first and, when none answers, searches the
// backup opened here; with `json` it prints the record for the app instead
// of text. App-only: the gate runs before it.
//
// The text maker is pure: it takes the record and the present time (unix
// seconds). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "cli/commands/command.h"
#include "core/restore/history_results.h"
#include "core/restore/at.h"

namespace ferrolune::cli::cmd {

struct Search;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> search_command(const cli::cmd::Search& command);

// The cancel test of a search run here, where nobody can hang up.
bool never_stop();

std::string search_text(const history::Found& found, uint64_t now);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Search {
  std::string name;
  std::optional<restore::At> at;
  std::optional<uint64_t> limit;
  bool json = false;

  static CommandDecl decl() {
    return declare("search", "Search",
                   "Find a file by name, in the whole backup or one snapshot. Deleted files turn "
                   "up too",
                   {positional("name", kText, kRequired, "All or part of the name to look for"),
                    option("at", ValueType::Selector, kOptional, "Look in this snapshot alone"),
                    option("limit", ValueType::Count, kOptional, "The most to show"),
                    json_at_terminal_flag()});
  }
  static Result<Search> read(const Reader& r) {
    return Search{FL_TRY(r.required<std::string>("name")), r.optional<restore::At>("at"),
                  r.optional<uint64_t>("limit"), r.flag("json")};
  }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::search_command(*this); }
};

}  // namespace ferrolune::cli::cmd
