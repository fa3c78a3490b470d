// `ferrolune doctor`: a report on problems, written to a folder for a person
// to read and then send to support.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Doctor {
  std::optional<Path> to;
  bool json = false;

  static CommandDecl decl() {
    return declare("doctor", "Doctor",
                   "Check for problems, and write a report you can read and then send to support. "
                   "Nothing is sent",
                   {option("to", kPath, kOptional, "The folder for the report. Defaults to this one"),
                    flag("json")});
  }
  static Result<Doctor> read(const Reader& r) {
    return Doctor{r.optional<Path>("to"), r.flag("json")};
  }
  bool app_only() const { return false; }
};

}  // namespace ferrolune::cli::cmd
