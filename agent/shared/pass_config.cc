/*
 * Turns the settings into what a backup pass runs with. pass_config takes the keys and state
 * folder from the opened repo, gets its rules through pass_rules and moves them into the pass,
 * then fills in the rest from the settings. pass_rules needs no repo, only the keys and the
 * folder, so the rules can be had on their own.
 */
#include "agent/shared/pass_config.h"

#include <string>

#include <fmt/format.h>

#include "agent/shared/agent_notes.h"
#include "agent/shared/upkeep.h"
#include "core/state/views.h"

namespace ferrolune::daemon {

Result<excludes::Excludes> pass_rules(const config::Config& config, const keys::Keys& keys,
                                      const std::filesystem::path& state_folder,
                                      const config::Home& home) {
  excludes::Excludes rules = FL_TRY(config::excludes(config, home));
  for (const std::string& path : read_nested_repositories(keys, state_folder)) rules.keep(path);
  return rules;
}

Result<backup::BackupConfig> pass_config(const config::Config& config, const repo::Repo& repo,
                                         const config::Home& home) {
  excludes::Excludes rules = FL_TRY(pass_rules(config, repo.keys(), repo.state_folder(), home));
  backup::BackupConfig pass(config::roots(config), config.host, std::move(rules));
  // Without this setting, the thread count that BackupConfig starts with stands.
  if (config.threads) pass.threads = *config.threads;
  // The pass is told only whether a cold move is set, not its details.
  pass.cold_tier = cold_move_of(config).has_value();
  pass.volumes = config::chosen_volumes(config);
  pass.left_out_drives = config::drives_left_out(config);
  return pass;
}

std::string upload_limit_words(uint64_t limit_mbps, std::string_view settings_file) {
  return fmt::format("Going at most {} Mbit/s, as `upload_limit_mbps` in \"{}\" asks. Set it to 0 "
                     "for no limit.",
                     limit_mbps, settings_file);
}

}  // namespace ferrolune::daemon
