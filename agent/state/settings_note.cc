#include "agent/state/settings_note.h"

#include "base/error_kinds.h"
#include "base/unicode.h"
#include "core/state/guard.h"

namespace ferrolune::daemon {

std::optional<std::string> settings_note(const config::Home& home) {
  return settings_note(config::load(home), home);
}

std::optional<std::string> settings_note(const Result<config::Loaded>& loaded,
                                         const config::Home& home) {
  if (!loaded) {
    if (loaded.error().has<config::NotSetUp>()) {
      // Gone while the agent runs: it goes on as the person chose, and
      // `settings undo` puts the file back.
      std::optional<std::string> missing = config::settings_file_missing(home);
      if (!missing) return std::nullopt;
      return unicode::capitalise(*missing) + ".";
    }
    return loaded.error().message();
  }
  auto file = config::config_path(home);
  if (!file) return std::nullopt;
  return loaded->report(*file);
}

}  // namespace ferrolune::daemon
