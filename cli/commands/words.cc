/*
 * Loads the keys, then gives the phrase while its confirmation is pending, or only the fact that
 * it is confirmed, as text or JSON depending on standard output.
 */
#include "cli/commands/words.h"

#include <unistd.h>

#include "cli/commands/twenty_four_words.h"
#include "cli/console/output.h"
#include "core/json/json_writer.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

Result<void> words_command() {
  keys::Keys keys = FL_TRY(keychain::load_keys());
  const bool pending = config::words_pending(keys);
  // A failure here ends the command before anything is printed.
  if (!pending) FL_CHECK(config::confirm_words_setting(keys));
  // A person at a terminal reads words, not the app's JSON.
  if (::isatty(STDOUT_FILENO)) {
    print(pending ? words_shown(keys.phrase()) + "\nThen run `ferrolune confirm-words`.\n"
                  : std::string(kWordsConfirmedAlready));
    return {};
  }
  json::Value answer = json::Value::object();
  // Once confirmed, the key stays with a null value: {"phrase":null}.
  answer["phrase"] = pending ? json::Value(keys.phrase()) : json::Value(nullptr);
  print(json::write_compact(answer) + "\n");
  return {};
}

}  // namespace ferrolune::main
