// `ferrolune confirm-words [--machine]`: prove you hold your 24 words. The
// work is in words.cc, beside the quiz that `init` asks.
#pragma once

#include "cli/commands/command.h"
#include "cli/commands/words.h"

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
