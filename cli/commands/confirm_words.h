// `ferrolune confirm-words [--machine]`: prove you hold your 24 words, by
// the quiz at the terminal or, with `--machine`, the app's answers on
// standard input. Settings that need fixing fail before the quiz. Main
// thread only.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> confirm_words_command(bool machine);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct ConfirmWords {
  bool machine = false;

  static CommandDecl decl() {
    return declare("confirm-words", "ConfirmWords",
                   "Prove you hold your 24 words, which nothing is uploaded without",
                   {flag("machine", "For the app: read `position word` lines from stdin")});
  }
  static Result<ConfirmWords> read(const Reader& r) { return ConfirmWords{r.flag("machine")}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::confirm_words_command(machine); }
};

}  // namespace ferrolune::cli::cmd
