#include "agent/state/settings_note.h"

#include "base/error_kinds.h"

namespace ferrolune::daemon {

std::optional<std::string> settings_note(const config::Home& home) {
  return settings_note(config::load(home), home);
}

std::optional<std::string> settings_note(const Result<config::Loaded>& loaded,
                                         const config::Home& home) {
  if (!loaded) {
    if (loaded.error().has<config::NotSetUp>()) return std::nullopt;
    return loaded.error().message();
  }
  auto file = config::config_path(home);
  if (!file) return std::nullopt;
  return loaded->report(*file);
}

}  // namespace ferrolune::daemon
