// `ferrolune status`: what's happening, as lines for a person or as the
// agent's status reply in JSON for the app. Only the agent is asked (5 s at
// most); nothing is opened here, and without an agent it says so, with how
// to start one on a computer set up and what the doctor's checks find on
// this computer, and succeeds.
//
// Main thread; `status_text` is pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/commands/command.h"
#include "core/records/status.h"

namespace ferrolune::main {

Result<void> status_command(bool as_json);

// The lines for a person, from a status reply of any shape (a member that
// is missing or of another type drops its line), at `now`.
std::string status_text(const records::StatusReply& reply, uint64_t now);

// A text of the agent's as lines for the terminal: each of its lines
// escaped and ended, so a note worded over several lines keeps them.
std::string shown_lines(std::string_view text);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Status {
  bool json = false;

  static CommandDecl decl() {
    return declare("status", "Status", "Show what's happening", {json_flag()});
  }
  static Result<Status> read(const Reader& r) { return Status{r.flag("json")}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::status_command(json); }
};

}  // namespace ferrolune::cli::cmd
