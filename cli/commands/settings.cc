#include "cli/commands/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "cli/commands/init.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "cli/console/terminal.h"
#include "core/records/path_text.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/path_compare.h"
#include "core/state/settings_diff.h"
#include "core/state/views.h"
#include "update/codesign.h"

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

// A change that widens what's protected goes into use without a word from
// anyone, so there is nothing to accept; once a backup has gone by it, it is
// part of the settings chosen (config::keep_taken). `settings undo` keeps
// such a change too, so it isn't offered as the way back.
constexpr std::string_view kInUse =
    "None of this lowers what's protected, so it's taken in with nothing to accept.\n";
constexpr std::string_view kChosenAfterBackup =
    "After the next backup, it's part of the settings you chose.\n";

// The agent answers any change of what's left out with a prune right after
// the first pass that goes by it, which keeps only that pass's snapshot of
// its hour: said before such a change is accepted, and (in words that stay
// true once it has happened) of one taken in already.
constexpr std::string_view kPrunesNext =
    ", so the agent prunes right after its next backup: of the snapshots of that backup's hour, "
    "only that backup stays, and every version saved only in the others goes. To keep one, "
    "restore it first.\n";
constexpr std::string_view kPrunedWhenTaken =
    "A change of what's left out is followed by a prune right after the first backup that takes "
    "it in: of the snapshots of that backup's hour, only that backup stays.\n";

// What changes of what's left out: a backup folder that moved and nothing
// else is named as such, since no setting of what's left out changed.
std::string what_changes(const config::Config& in_use, const config::Config& file,
                         const config::Home& home) {
  config::Config same_place = file;
  same_place.store = in_use.store;
  if (!config::leaves_out_differently(in_use, same_place, home)) {
    return "The backup's own folder moves, and a pass always leaves it out";
  }
  return "What's left out changes";
}

// How the file differs from the accepted settings, and what of it waits.
// A file that needs fixing isn't said to hold the settings chosen: what it
// holds can't all be read.
std::string differences_text(const std::string& shown, const config::Config& file,
                             const config::Config& chosen, bool needs_fixing,
                             const config::Home& home) {
  const std::vector<std::string> lines = config::differences(chosen, file);
  if (lines.empty()) {
    return needs_fixing ? std::string() : fmt::format("{} holds the settings you chose.\n", shown);
  }
  std::string out = fmt::format("{} differs from the settings you chose:\n", shown);
  for (const std::string& line : lines) out += fmt::format("  {}\n", line);
  const std::vector<std::string> waiting = config::guard(file, chosen).waiting;
  if (waiting.empty()) {
    out += kInUse;
    if (config::leaves_out_differently(chosen, file, home)) out += kPrunedWhenTaken;
    return out + std::string(kChosenAfterBackup);
  }
  out += fmt::format("Waiting for you to accept, with backups going on as you chose: {}.\n",
                     fmt::join(waiting, "; "));
  return out + std::string(kAcceptOrUndo);
}

// Says what accepting the file changes of what's left out and, with a
// person at the terminal, takes it only when told to: the prune that
// follows can't be undone. The app asks in its own way, and nothing waits
// for an answer that won't come. A file that doesn't load as it would be
// accepted is left for the accept to refuse.
Result<void> warn_before_accepting(const config::Home& home) {
  Result<config::Config> file = config::load_checked(home, nullptr);
  Result<keys::Keys> keys = keychain::load_keys(home);
  if (!file || !keys) return {};
  const std::optional<config::Config> chosen = config::load_chosen(*keys, home);
  if (!chosen) return {};
  const std::string text = accept_text(*file, *chosen, home);
  if (text.empty()) return {};
  cli::print(text);
  if (!codesign::at_terminal()) return {};
  if (FL_TRY(prompt(kAcceptQuestion)) != "accept") nothing_changed();
  return {};
}

Result<void> show(const config::Home& home) {
  const fs::path file = FL_TRY(config::config_path(home));
  const config::Loaded loaded = FL_TRY(config::load(home, nullptr));
  const keys::Keys keys = FL_TRY(keychain::load_keys(home));
  cli::print(settings_text(file, loaded, config::load_chosen(keys, home), home) +
             missing_sources_text(loaded.config.sources));
  return {};
}

// The agent takes the change at once; with none, the same work here.
Result<void> change(Action action, const config::Home& home) {
  using records::Cmd;
  const bool accept = action == Action::Accept;
  if (accept) FL_CHECK(warn_before_accepting(home));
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

std::string accept_text(const config::Config& file, const config::Config& chosen,
                        const config::Home& home) {
  const config::Config in_use = config::guard(file, chosen).config;
  if (!config::leaves_out_differently(in_use, file, home)) return {};
  std::vector<std::string> left;
  for (const fs::path& folder : file.excluded) {
    if (!config::holds_same_path(in_use.excluded, folder)) {
      left.push_back(records::path_text(folder));
    }
  }
  std::string out;
  if (!left.empty()) {
    out = fmt::format("Accepting leaves out {}. What the backup saved from there stays in the "
                      "newest snapshot of each earlier hour, day and week, until those age out.\n",
                      fmt::join(left, ", "));
  }
  return out + what_changes(in_use, file, home) + std::string(kPrunesNext);
}

std::string settings_text(const fs::path& file, const config::Loaded& loaded,
                          const std::optional<config::Config>& chosen, const config::Home& home) {
  const std::string shown = records::path_text(file);
  // What needs fixing comes first, then what differs, then settings that
  // aren't any. Unguarded: nothing of it waits.
  const std::optional<std::string> fixing = loaded.needs_fixing(file);
  std::string out = fixing ? *fixing + "\n" : std::string();
  if (chosen) {
    out += differences_text(shown, loaded.config, *chosen, fixing.has_value(), home);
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
