#include "cli/commands/confirm_words.h"

#include "cli/commands/twenty_four_words.h"
#include "cli/console/output.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

Result<void> confirm_words_command(bool machine) {
  // Settings that need fixing fail before the quiz, not after it.
  FL_CHECK(config::load_checked());
  Answers answers = FL_TRY(machine ? read_position_words() : ask_three_words());
  keys::Keys keys = FL_TRY(keychain::load_keys());
  FL_CHECK(confirm_words(keys, answers));
  print(kConfirmed);
  return {};
}

}  // namespace ferrolune::main
