// `ferrolune words` (app-only: on Linux, a person at a terminal): the words
// of a set-up left before they were confirmed, as the set-up shows them when
// standard output is a terminal and as JSON when it was sent elsewhere.
// Words confirmed already are never shown again. Main thread only.
#pragma once

#include <string_view>

#include "cli/commands/command.h"

namespace ferrolune::main {

// `words` at a terminal once the words are confirmed: they are never shown again.
inline constexpr std::string_view kWordsConfirmedAlready =
    "Your 24 words are confirmed already, so they aren't shown again.\n";

Result<void> words_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Words {
  static CommandDecl decl() {
    return declare("words", "Words",
                   "Show your 24 words again, until you've confirmed them. Only at a terminal, "
                   "and as JSON when its output goes to a file or another program");
  }
  static Result<Words> read(const Reader&) { return Words{}; }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::words_command(); }
};

}  // namespace ferrolune::cli::cmd
