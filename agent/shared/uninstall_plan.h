// What uninstalling would take off this computer and what it leaves alone,
// worked out without changing anything: printed by `uninstall` before it
// asks, as JSON by `uninstall --plan`, and answered by the agent's
// `uninstall_plan` for the app.
//
// The backup in storage is never part of the plan. The plan refuses to go
// ahead (`blocked`) when a backup lives inside the state folder, which
// uninstalling removes: when the settings put the store there, and also when
// the folder simply holds a backup (a `config` object beside `packs`), so
// that settings which can't be read never let a backup inside be deleted.
// The other computers that back up to the same backup, and so keep it
// readable, are those the last good pass found (the note last-good): the
// plan asks storage nothing.
//
// On Linux the program's own places are the state folder, the key keeper's
// folder (~/.local/share/ferrolune-keychain), the systemd user unit file
// (~/.config/systemd/user/com.ferrolune.agent.service), the app bundle the
// program runs from and the command ~/.local/bin/ferrolune when it is the
// link scripts/install made to that bundle's program.
//
// Thread-safe: no state; each call reads afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/records/replies.h"
#include "core/records/settings.h"
#include "core/state/state_folder.h"

namespace ferrolune::uninstall {

inline constexpr std::string_view kWord = "uninstall";
inline constexpr std::string_view kAppBundle = "Ferrolune.app";
// The command scripts/install links to the app's program, relative to the
// home folder.
inline constexpr std::string_view kCommandLink = ".local/bin/ferrolune";

// Where the plan looks: the home folder and the running program's path.
struct Places {
  config::Home home;
  std::optional<std::filesystem::path> program;

  static Places real();
};

// Fails only with "there's no home folder for this user".
Result<records::UninstallPlan> plan(const Places& places = Places::real());

// The unit file when something is there (links followed); none when not.
Result<std::optional<std::filesystem::path>> unit_file(const config::Home& home);
// The key keeper's folder, whether or not it exists.
Result<std::filesystem::path> keeper_folder(const config::Home& home);
// The nearest of the program's path and its ancestors named exactly
// "Ferrolune.app"; none when there is none or no path.
std::optional<std::filesystem::path> enclosing_app(const std::optional<std::filesystem::path>& program);
// ~/.local/bin/ferrolune when it is a symbolic link that leads into `app`,
// which uninstalling removes: left, it would only lead nowhere. A link that
// leads elsewhere, or a file, is the person's own and stays.
std::optional<std::filesystem::path> command_link(const config::Home& home,
                                                  const std::optional<std::filesystem::path>& app);

// A backup that deleting the state folder would take with it: the store of
// `config` when it is a local folder inside the state folder, else the
// first folder inside that holds a backup's `config` object and `packs`.
std::optional<std::filesystem::path> backup_inside(const std::optional<config::Config>& config,
                                                   const config::Home& home);
// "Your backup is inside Ferrolune's own folder, at {}, ..."
std::string blocked_text(const std::filesystem::path& backup);

}  // namespace ferrolune::uninstall
