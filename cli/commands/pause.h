// `ferrolune pause`: pause everything, for an hour or `--for` minutes. Only
// the agent is asked (5 s at most), and it applies its own limits to a
// pause asked for outside the app, which a program with no terminal
// running this command is too; without an agent nothing is happening,
// which is said, and the command succeeds.
//
// Main thread; `pause_text` is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands/command.h"
#include "core/records/status.h"

namespace ferrolune::main {

// Without `--for` the pause asked for is an hour.
inline constexpr uint64_t kPauseMinutes = 60;

// `outside`: no person asks (the gate found no terminal), so the agent holds
// the pause to what it grants any other program.
Result<void> pause_command(std::optional<uint64_t> minutes, bool outside);

// What to say about the agent's reply to the pause, at `now`.
// `minutes_given` is whether `--for` was; `outside` as for pause_command.
std::string pause_text(bool minutes_given, const records::StatusReply& reply, uint64_t now,
                       bool outside);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Pause {
  std::optional<uint64_t> minutes;

  static CommandDecl decl() {
    return declare("pause", "Pause", "Pause everything, right now",
                   {option("minutes", ValueType::Positive, kOptional,
                           "Minutes, 1 or more. Without this it's an hour")});
  }
  static Result<Pause> read(const Reader& r) { return Pause{r.optional<uint64_t>("minutes")}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate& gate) const {
    return main::pause_command(minutes, !gate().has_value());
  }
};

}  // namespace ferrolune::cli::cmd
