#include "agent/state/settings_note.h"

#include "base/error_kinds.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {

std::optional<std::string> settings_note(const config::Home& home) {
  auto loaded = config::load(home);
  if (!loaded) {
    if (loaded.error().has<config::NotSetUp>()) return std::nullopt;
    return loaded.error().message();
  }
  auto file = config::config_path(home);
  if (!file) return std::nullopt;
  return loaded->report(*file);
}

}  // namespace ferrolune::daemon
