// The sentence about the settings that status replies show and that the
// "settings" hold carries: what in config.json needs fixing, the changes
// that wait for the person's acceptance and the keys that are no setting;
// the load's own message when the settings can't be read at all; that the
// file is missing when it is gone but settings were accepted; none when
// there is nothing to say, or when this computer was never set up.
//
// Thread-safety: loads the settings afresh at each call; no state.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "core/state/loader.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

std::optional<std::string> settings_note(const config::Home& home);
// The same from a load of the settings of `home` already made.
std::optional<std::string> settings_note(const Result<config::Loaded>& loaded,
                                         const config::Home& home);

}  // namespace ferrolune::daemon
