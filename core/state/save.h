// The writers of config.json. A full save writes the whole Config as
// pretty JSON in its declared order; the two small edits (confirming the
// 24 words, ending a move onto this computer) change one member of the
// file as a JSON object and leave every other member, unknown ones
// included, as it was, so they come out in byte order of their keys.
// Every write replaces the file through write_atomic (state_folder.h).
//
// Thread-safety: no state; writers of config.json serialise themselves.
#pragma once

#include "base/error.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/state/state_folder.h"

namespace ferrolune::config {

// A path that is not UTF-8 fails before anything is written.
Result<void> save(const Config& config, const Home& home = real_home());

// Removes a `words_confirmed` member that is exactly false (the default is
// true); any other file is not touched at all.
Result<void> set_words_confirmed(const Home& home = real_home());
// Removes the `moving_in` member, whatever it holds.
Result<void> clear_moving_in(const Home& home = real_home());

// Ends a move of a backup onto this computer: nothing to do unless
// `moving_in` is set and the store is the hosted storage; then the account
// service's proof, taking the backup over, and clear_moving_in. The first
// failing step is the result and `moving_in` stays.
Result<void> finish_moving_in(const Config& config, repo::Repo& repo,
                              const Home& home = real_home());

}  // namespace ferrolune::config
