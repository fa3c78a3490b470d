// The settings guard and the accepted settings.
//
// config.json can change without the app: by hand, by a script, or by an
// older copy of the state folder put back. A change that lowers the
// protection (backs up less, keeps less, sends backups elsewhere, backs up
// later or slower) must not take effect silently: the guard keeps, setting
// by setting, the value the person last accepted and lists the change as
// waiting; a change that widens the protection is taken at once. The
// accepted settings are the anchored note settings-chosen (compact JSON of
// the Config), so an older copy of the note reads as absent and the
// settings then count as never accepted.
//
// Paths are compared as paths (path_compare.h), rule names as texts,
// networks and drives by id alone. The waiting phrases come in a fixed
// order whatever the order of the changes in the file.
//
// Thread-safety: guard is a pure function. load_chosen never fails; the
// anchored write of save_chosen is serialised by the keeper; callers
// serialise their own settings writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/records/settings.h"
#include "core/state/state_folder.h"

namespace ferrolune::config {

struct Guarded {
  Config config;                     // the settings to use
  std::vector<std::string> waiting;  // one phrase per kind of waiting change
};

// `current`: read from config.json; `chosen`: the accepted settings.
Guarded guard(const Config& current, const Config& chosen);

// The accepted settings; none when there is no home folder, no note, a note
// that no longer matches its kept digest or does not open, or a text that
// does not read as settings.
std::optional<Config> load_chosen(const keys::Keys& keys, const Home& home = real_home());
// Writes the settings as settings-chosen: the kept digest first, then the
// sealed file. A path that is not UTF-8 fails before anything is written.
Result<void> save_chosen(const Config& config, const keys::Keys& keys,
                         const Home& home = real_home());

// config.json gone (moved away or deleted by the person) from a computer that
// keeps the settings accepted last: "the settings file "{file}" is missing.
// `ferrolune settings undo` puts back the settings you accepted last". None
// while the file is there, or with no accepted settings to put back (a
// computer never set up). Reads the kept key only when the file is gone.
std::optional<std::string> settings_file_missing(const Home& home = real_home());

}  // namespace ferrolune::config
