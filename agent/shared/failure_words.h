// What a failure tells the person, for the failures a person can put right
// and that the raw error chain doesn't explain: a full disk (the backup's,
// or the one under the home folder), storage refusing the keys, an S3
// bucket that isn't there, storage that can't be reached or stopped
// answering (named by HOST:PORT), a backup folder that isn't there or
// can't be written, and, where the agent tries again by itself, a backup
// that other work holds for now. The agent shows these in its status, its
// activity record and the doctor's report; the front end prints them when
// it opens the backup or runs a pass itself, so both processes say the
// same. Other failures have no words here, and are shown as their error
// chain.
//
// Pure apart from looking at the disks the backup folder and the state
// folder live on; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/records/status.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

struct FailedPass {
  const Error& error;
  const config::Config& settings;
  const config::Home& home;
  // What the pass had put into storage before it failed.
  uint64_t saved_bytes = 0;
  // Passes that failed left packs that no snapshot names, which a prune
  // gives back (as it does what this pass saved).
  bool left_behind = false;
  // The agent tries again by itself; a command run by hand does not.
  bool retried = true;
  // A pass or the agent's backups stop on it ("so nothing is being saved");
  // false when a command only opened the backup.
  bool saving = true;
  // The S3 storage file the keys were read from, when they weren't read
  // from the settings file (set-up, recovery).
  std::optional<std::filesystem::path> keys_file = std::nullopt;
};

bool is_disk_full(const Error& error);
// Where the full disk is, for a full-disk failure: the backup folder when
// the failure came from its disk, else the state folder (the home folder's
// disk); none when the state folder can't be found either.
std::optional<std::filesystem::path> full_disk_place(const Error& error,
                                                     const config::Config& settings,
                                                     const config::Home& home);
// Storage refused the keys: a 401 or 403 from an S3 bucket (the hosted
// storage's refusals are about the account, and say so themselves).
bool keys_refused(const Error& error, const config::Config& settings);

// Storage stands in the way: it refuses the keys, can't be reached or
// stopped answering, or the backup folder isn't there or can't be written.
bool is_storage_failure(const Error& error, const config::Config& settings);

// What an agent kept from saving by a storage failure waits for, as its
// status's first line says it ("waiting for …"); none for the others.
using records::kWaitingForFolder;
using records::kWaitingForKeys;
using records::kWaitingForWriting;
std::optional<std::string_view> awaited(const Error& error, const config::Config& settings);

std::optional<std::string> failure_words(const FailedPass& failed);
// The words as the failure (InWords), the failure itself kept as their
// cause; the failure unchanged when there are no words for it or it is in
// words already.
Error told_in_words(const FailedPass& failed);

}  // namespace ferrolune::daemon
