// Opening the backup at the agent's start, and again from waiting mode:
// load the settings, open the store they name, open the repository handle
// (which takes the state folder's lock), finish a move onto this computer
// when one waits, and list the snapshots.
//
// Each attempt leaves the reason the person is shown while waiting
// (waiting.h): the settings' own message when they don't load, storage's
// refusal, the busy text when another process holds the backup, the
// moving-in text while a move can't finish, and none (the out-of-reach
// text) for the rest, with what it tells of storage. A success keeps
// whatever an earlier attempt left. Storage's failure (refusing the keys,
// out of reach, the folder away) goes into the activity record when it
// isn't the reason already.
//
// While the attempt waits on storage that has stopped answering, the
// status says so as it does during a pass, and the log once (to `logs`,
// when given).
//
// Thread-safety: main thread; the reason is set under its own lock.
#pragma once

#include <memory>
#include <vector>

#include "agent/state/waiting.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/repo/repo.h"
#include "core/repo/snapshot.h"
#include "core/state/loader.h"
#include "core/state/logs.h"

namespace ferrolune::daemon {

struct Opened {
  config::Loaded loaded;
  repo::Repo::Ref repo;
  std::vector<repo::Snapshot> snapshots;  // as storage lists them
};

Result<Opened> open_backup(const keys::Keys& keys, const config::Home& home, Waiting& waiting,
                           const std::shared_ptr<logs::Logs>& logs = nullptr);

}  // namespace ferrolune::daemon
