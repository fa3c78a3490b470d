// `ferrolune settings [accept | undo]`: settings changed outside Ferrolune,
// by editing config.json. Without a word it shows how the file differs
// from the settings the person accepted and what of that waits for them;
// `accept` makes the file as it is the accepted settings, first saying what
// the prune that a change of what's left out brings lets go, and at a
// terminal asking before it takes such a change; `undo` writes the
// settings back as they were chosen, dropping the changes that wait, and
// over a file that can't be read or needs fixing, the settings accepted
// last (config::put_back_chosen).
//
// Anyone may look: it only reads the file and the accepted settings. Only
// the app, or a person at a terminal in its place, may accept or undo, as
// with every other change of settings. Those go to the running agent
// (`settings_accept`, `settings_restore`), which takes them at once; with no
// agent the same guarded work is done here, and the agent finds it at its
// start.
//
// Main thread only; `settings_text` and `accept_text` are pure but for
// spelling the rules' paths as the disk has them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands/command.h"
#include "core/records/settings.h"
#include "core/state/loader.h"
#include "core/state/state_folder.h"

namespace ferrolune::cli::cmd {

struct Settings {
  enum class Action { Show, Accept, Undo };
  Action action = Action::Show;

  static CommandDecl decl() {
    CommandDecl c = declare("settings", "Settings",
                            "Settings changed by editing the settings file: see what waits for "
                            "you, accept it, or put the file back");
    c.subcommands = {
        declare("accept", "Accept",
                "Accept the settings file as it is now, with the changes that wait"),
        declare("undo", "Undo", "Put the settings file back as you chose, dropping the changes "
                                "that wait"),
    };
    return c;
  }
  static Result<Settings> read(const Reader& r) {
    const Matches* sub = r.sub();
    if (sub == nullptr) return Settings{};
    if (sub->cmd->name == "accept") return Settings{Action::Accept};
    if (sub->cmd->name == "undo") return Settings{Action::Undo};
    return unrecognized(sub->cmd->name);
  }
  bool app_only() const { return action != Action::Show; }
  Result<void> run(const Gate&) const;
};

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> settings_command(const cli::cmd::Settings& command,
                              const config::Home& home = config::real_home());

// What `ferrolune settings` prints, given the settings file's path, the file
// loaded without the guard and the accepted settings (none when there is no
// record of them).
std::string settings_text(const std::filesystem::path& file, const config::Loaded& loaded,
                          const std::optional<config::Config>& chosen,
                          const config::Home& home = config::real_home());

// The question `settings accept` asks at a terminal after accept_text.
inline constexpr std::string_view kAcceptQuestion = "Type accept to go ahead: ";

// What `settings accept` says before it takes `file` over `chosen`, the
// accepted settings: empty unless it changes what's left out.
std::string accept_text(const config::Config& file, const config::Config& chosen,
                        const config::Home& home = config::real_home());

}  // namespace ferrolune::main
