/*
 * Gathers the refused versions into a JSON array and prints it. Loading the keys comes first
 * because the lookup needs them beside the folder and the anchor.
 */
#include "cli/commands/refused_versions.h"

#include "cli/console/output.h"
#include "core/json/json_writer.h"
#include "core/state/anchor.h"
#include "core/state/keychain.h"
#include "platform/clock.h"
#include "update/refused.h"
#include "update/update.h"

namespace ferrolune::main {

Result<std::string> refused_versions_text(const config::Home& home, uint64_t now) {
  json::Value list = json::Value::array();
  // Without a key on this computer no note can be read: nothing is refused.
  if (auto keys = keychain::load_keys(home)) {
    // Unlike a missing key, a folder that can't be worked out fails the command, and no list is
    // printed.
    auto folder = FL_TRY(update::update_folder(home));
    anchor::KeychainAnchor anchor(home);
    for (auto& version : update::refused_versions(folder, *keys, anchor, now))
      list.push_back(std::move(version));
  }
  // With nothing refused this is `[]` and a newline.
  return json::write_compact(list) + "\n";
}

Result<void> refused_versions_command(const config::Home& home, uint64_t now) {
  cli::print(FL_TRY(refused_versions_text(home, now)));
  return {};
}

}  // namespace ferrolune::main
