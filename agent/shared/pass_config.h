// What a backup pass is told from the settings: its roots, its exclusion
// rules, its threads, tiers, volumes and drives. The agent's passes, the
// front end's own pass and `why` all read the rules from here, so that
// `why` answers for the pass as it runs.
//
// Thread-safety: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/backup/config.h"
#include "core/crypto/keys.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/select/excludes.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

// The settings' exclusion rules, with the backups an earlier tally found
// inside left-out folders (the agent's note in `state_folder`) kept.
Result<excludes::Excludes> pass_rules(const config::Config& config, const keys::Keys& keys,
                                      const std::filesystem::path& state_folder,
                                      const config::Home& home = config::real_home());

// The whole configuration of a pass over the backup opened in `repo`.
Result<backup::BackupConfig> pass_config(const config::Config& config, const repo::Repo& repo,
                                         const config::Home& home = config::real_home());

// What a pass says while the person's upload limit holds it back: how fast
// it may go, and where the setting that lifts the limit is.
std::string upload_limit_words(uint64_t limit_mbps, std::string_view settings_file);

}  // namespace ferrolune::daemon
