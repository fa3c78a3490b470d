// `ferrolune activity [--days N] [--limit N] [--json]`: what went up, what was
// left out and what went wrong lately. Asks the agent first and, when none
// answers, reads the activity record here; with `json` it prints the
// entries for the app instead of text. App-only: the gate runs before it.
//
// The text maker is pure: it takes the entries and the present time (unix
// seconds). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands/command.h"
#include "core/state/activity.h"

namespace ferrolune::cli::cmd {

struct Activity;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> activity_command(const cli::cmd::Activity& command);

std::string activity_text(const std::vector<activity::Entry>& entries, uint64_t now);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Activity {
  uint64_t days = 30;
  uint64_t limit = 200;
  bool json = false;

  static CommandDecl decl() {
    return declare("activity", "Activity",
                   "What went up, what was left out and what went wrong, over the last 30 days",
                   {option("days", ValueType::U64, kOptional, "How far back to go", "30"),
                    option("limit", ValueType::Count, kOptional, "The most to show", "200"),
                    json_at_terminal_flag()});
  }
  static Result<Activity> read(const Reader& r) {
    return Activity{FL_TRY(r.required<uint64_t>("days")), FL_TRY(r.required<uint64_t>("limit")),
                    r.flag("json")};
  }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::activity_command(*this); }
};

}  // namespace ferrolune::cli::cmd
