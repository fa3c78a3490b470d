#include "cli/commands/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "cli/commands/init.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "core/records/path_text.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/settings_diff.h"

namespace ferrolune::main {
namespace {

namespace fs = std::filesystem;
using Action = cli::cmd::Settings::Action;

// A folder in `sources` that isn't there is kept (it may be made later), but
// nothing in it can be backed up: said each time the settings are shown or
// accepted, as `init` refuses such a folder.
std::string missing_sources_text(const std::vector<fs::path>& sources) {
  std::string out;
  for (const fs::path& folder : missing_folders(sources)) {
    out += fmt::format("There's no folder {}, so nothing in it can be backed up. Make the folder, "
                       "or take it out of `sources`.\n",
                       records::path_text(folder));
  }
  return out;
}

constexpr std::string_view kAcceptOrUndo =
    "Run `ferrolune settings accept` to take the file as it is, or `ferrolune settings undo` to "
    "put it back as you chose.\n";

// How the file differs from the accepted settings, and what of it waits.
// A file that needs fixing isn't said to hold the settings chosen: what it
// holds can't all be read.
std::string differences_text(const std::string& shown, const config::Config& file,
                             const config::Config& chosen, bool needs_fixing) {
  const std::vector<std::string> lines = config::differences(chosen, file);
  if (lines.empty()) {
    return needs_fixing ? std::string() : fmt::format("{} holds the settings you chose.\n", shown);
  }
  std::string out = fmt::format("{} differs from the settings you chose:\n", shown);
  for (const std::string& line : lines) out += fmt::format("  {}\n", line);
  const std::vector<std::string> waiting = config::guard(file, chosen).waiting;
  if (waiting.empty()) {
    out += "None of this lowers what's protected, so it's in use already.\n";
  } else {
    out += fmt::format("Waiting for you to accept, with backups going on as you chose: {}.\n",
                       fmt::join(waiting, "; "));
  }
  return out + std::string(kAcceptOrUndo);
}

Result<void> show(const config::Home& home) {
  const fs::path file = FL_TRY(config::config_path(home));
  const config::Loaded loaded = FL_TRY(config::load(home, nullptr));
  const keys::Keys keys = FL_TRY(keychain::load_keys(home));
  cli::print(settings_text(file, loaded, config::load_chosen(keys, home)) +
             missing_sources_text(loaded.config.sources));
  return {};
}

// The agent takes the change at once; with none, the same work here.
Result<void> change(Action action, const config::Home& home) {
  using records::Cmd;
  const bool accept = action == Action::Accept;
  const bool agent_did = accept ? FL_TRY(ask_for<Cmd::SettingsAccept>({}, home)).has_value()
                                : FL_TRY(ask_for<Cmd::SettingsRestore>({}, home)).has_value();
  if (!agent_did) {
    const keys::Keys keys = FL_TRY(keychain::load_keys(home));
    if (accept) {
      FL_CHECK(config::accept_settings(keys, home));
    } else {
      FL_CHECK(config::put_back_chosen(keys, home));
    }
  }
  const std::string shown = records::path_text(FL_TRY(config::config_path(home)));
  if (!accept) {
    cli::print(fmt::format("Put back: {} holds the settings you accepted last.\n", shown));
    return {};
  }
  const config::Loaded accepted = FL_TRY(config::load(home, nullptr));
  cli::print(fmt::format("Accepted: backups go by {} as it is now.\n", shown) +
             missing_sources_text(accepted.config.sources));
  return {};
}

}  // namespace

std::string settings_text(const fs::path& file, const config::Loaded& loaded,
                          const std::optional<config::Config>& chosen) {
  const std::string shown = records::path_text(file);
  // What needs fixing comes first, then what differs, then settings that
  // aren't any. Unguarded: nothing of it waits.
  const std::optional<std::string> fixing = loaded.needs_fixing(file);
  std::string out = fixing ? *fixing + "\n" : std::string();
  if (chosen) {
    out += differences_text(shown, loaded.config, *chosen, fixing.has_value());
  } else {
    out += fmt::format(
        "Ferrolune has no record of the settings you chose, so backups wait until you've "
        "accepted the ones in {}. Look at the file, then run `ferrolune settings accept`.\n",
        shown);
  }
  config::Loaded unknown_only = loaded;
  unknown_only.problems.clear();
  if (std::optional<std::string> report = unknown_only.report(file)) out += *report + "\n";
  return out;
}

Result<void> settings_command(const cli::cmd::Settings& command, const config::Home& home) {
  // A file moved away is no computer to set up again: `undo` puts it back.
  if (command.action != Action::Undo) {
    if (std::optional<std::string> missing = config::settings_file_missing(home)) {
      return fail(Error::text(std::move(*missing)));
    }
  }
  if (command.action == Action::Show) return show(home);
  return change(command.action, home);
}

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

Result<void> Settings::run(const Gate&) const { return main::settings_command(*this); }

}  // namespace ferrolune::cli::cmd
