// `ferrolune doctor`: a report on problems, written to a folder for a person
// to read and then send to support.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "cli/commands/command.h"
#include "core/records/upkeep_shapes.h"

namespace ferrolune::main {

// Writes the report into `to` (the current folder when none) and shows its
// checks, or gives them as JSON; succeeds whatever the checks say.
Result<void> doctor_command(const std::optional<std::filesystem::path>& to, bool json);
// The checks, one line each, and where the report is.
std::string doctor_text(const records::DoctorReply& result);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Doctor {
  std::optional<Path> to;
  bool json = false;

  static CommandDecl decl() {
    return declare("doctor", "Doctor",
                   "Check for problems, and write a report you can read and then send to support. "
                   "Nothing is sent",
                   {option("to", kPath, kOptional, "The folder for the report. Defaults to this one"),
                    json_flag()});
  }
  static Result<Doctor> read(const Reader& r) {
    return Doctor{r.optional<Path>("to"), r.flag("json")};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::doctor_command(to, json); }
};

}  // namespace ferrolune::cli::cmd
