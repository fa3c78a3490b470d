// `ferrolune quiet-hours [START] [END]`: a stretch of each day when nothing
// runs. Only the app may change it; anyone may look.
// Shown and changed only through the running agent (running_agent.h). Main
// thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/command.h"
#include "core/records/status.h"
#include "core/state/state_folder.h"

namespace ferrolune::cli::cmd {

struct QuietHours;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

inline constexpr std::string_view kQuietHoursUsage =
    "give a start and an end, like `ferrolune quiet-hours 22:00 07:00`, or `off`";

Result<void> quiet_hours_command(const cli::cmd::QuietHours& command,
                                 const config::Home& home = config::real_home());

std::string quiet_hours_text(const records::StatusReply& reply);

}  // namespace ferrolune::main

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
