// `ferrolune quiet-hours [START] [END]`: a stretch of each day when nothing
// runs. Only the app may change it; anyone may look.
#pragma once

#include "cli/commands/command.h"
#include "cli/commands/surroundings.h"

namespace ferrolune::cli::cmd {

struct QuietHours {
  std::optional<std::string> start;
  std::optional<std::string> end;

  static CommandDecl decl() {
    return declare("quiet-hours", "QuietHours",
                   "A stretch of each day when nothing runs. `ferrolune quiet-hours 22:00 07:00`, "
                   "or `off`, or nothing to see what's set",
                   {positional("start", kText, kOptional,
                               "When they begin, as 22:00, or `off` to have none"),
                    positional("end", kText, kOptional, "When they end, as 07:00")});
  }
  static Result<QuietHours> read(const Reader& r) {
    return QuietHours{r.optional<std::string>("start"), r.optional<std::string>("end")};
  }
  bool app_only() const { return start.has_value() || end.has_value(); }
  Result<void> run(const Gate&) const { return main::quiet_hours_command(*this); }
};

}  // namespace ferrolune::cli::cmd
