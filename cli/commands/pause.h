// `ferrolune pause`: pause everything, for an hour or `--for` minutes.
#pragma once

#include <cstdint>

#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Pause {
  std::optional<uint64_t> minutes;

  static CommandDecl decl() {
    return declare("pause", "Pause", "Pause everything, right now",
                   {option("minutes", ValueType::U64, kOptional,
                           "Minutes, up to 60. Without this it's an hour. Longer is chosen in the "
                           "app")});
  }
  static Result<Pause> read(const Reader& r) { return Pause{r.optional<uint64_t>("minutes")}; }
  bool app_only() const { return false; }
};

}  // namespace ferrolune::cli::cmd
