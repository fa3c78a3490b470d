// The writers of config.json. A full save writes the whole Config as
// pretty JSON in its declared order; the two small edits (confirming the
// 24 words, ending a move onto this computer) change one member of the
// file as a JSON object and leave every other member, unknown ones
// included, as it was, so they come out in byte order of their keys.
// Every write replaces the file through write_atomic (state_folder.h).
//
// Thread-safety: no state. The two edits hold the settings writers' lock
// across their read and write; a caller that loads, changes and saves the
// whole Config holds it itself (SettingsWriteLock).
#pragma once

#include <functional>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/repo/snapshot.h"
#include "core/state/state_folder.h"
#include "core/store/cloud_service.h"

namespace ferrolune::config {

// A path that is not UTF-8 fails before anything is written.
Result<void> save(const Config& config, const Home& home = real_home());

// Writes config.json, then the same settings as the accepted ones, both or
// neither: when either write fails, config.json is put back as it was. (Left
// in config.json alone, a change reported as failed would be taken for one
// made outside and wait for acceptance.) The first failure is the result.
// The caller holds the settings writers' lock.
Result<void> save_with_chosen(const Config& config, const keys::Keys& keys,
                              const Home& home = real_home());

// Removes a `words_confirmed` member that is exactly false (the default is
// true); any other file is not touched at all.
Result<void> set_words_confirmed(const Home& home = real_home());
// Removes the `moving_in` member, whatever it holds.
Result<void> clear_moving_in(const Home& home = real_home());

// Makes the backup this computer's own, given every snapshot in it: the
// last step in storage of a move onto this computer.
using TakeOver =
    std::function<Result<void>(repo::Repo& repo, const std::vector<repo::Snapshot>& snapshots)>;

// What tests replace; without a take_over the repository's own takes the
// backup over.
struct MoveSeams {
  TakeOver take_over;
  store::cloud::ServiceSeams service;
};

// Ends a move of a backup onto this computer: nothing to do (and nothing
// sent) unless `moving_in` is set and the store is the hosted storage; then
// the account service's proof that this computer holds the backup's keys,
// the list of the backup's snapshots, taking the backup over, and
// clear_moving_in. The first failing step is the result and `moving_in`
// stays.
Result<void> finish_moving_in(const Config& config, repo::Repo& repo,
                              const Home& home = real_home(), const MoveSeams& seams = {});

}  // namespace ferrolune::config
