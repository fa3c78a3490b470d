#include "cli/commands/init.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "agent/shared/paused_note.h"
#include "agent/shared/uninstall_plan.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "cli/commands/place.h"
#include "cli/commands/protected_places.h"
#include "cli/commands/terminal_sign_in.h"
#include "cli/commands/twenty_four_words.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/terminal.h"
#include "core/json/json_writer.h"
#include "core/repo/repo.h"
#include "core/repo/state_folder.h"
#include "core/state/drives.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/state/views.h"
#include "platform/folders.h"
#include "platform/host.h"

namespace ferrolune::main {

using cli::print;

namespace {

namespace fs = std::filesystem;

// A second key set for the same master key: creating the backup takes one
// over and zeroes it.
Result<keys::Keys> same_keys(const keys::Keys& keys) {
  std::string hex = hex::encode(keys.master());
  auto copy = keys::Keys::from_master_hex(hex);
  std::fill(hex.begin(), hex.end(), '\0');
  return copy;
}

// A folder that isn't there would only be backed up as nothing, pass after
// pass, with nothing said: refused before anything is made.
Result<void> check_sources(const std::vector<fs::path>& sources) {
  const std::vector<fs::path> missing = missing_folders(sources);
  if (missing.empty()) return {};
  return fail("there's no folder {}, so nothing in it could be backed up. Make the folder first, "
              "or leave it out of `--source`",
              missing.front().string());
}

// The program goes with an uninstall only when it runs from the app
// bundle, which then has to be installed again before the next `init`.
std::string_view reinstall_step() {
  const bool in_app = uninstall::enclosing_app(uninstall::Places::real().program).has_value();
  return in_app ? "scripts/install and " : "";
}

// The settings in use here: the file's, as the guard lets them, or the
// accepted ones when the file is gone.
std::optional<config::Config> settings_in_use(const Result<keys::Keys>& kept) {
  if (Result<config::Config> file = config::load_unchecked()) return std::move(*file);
  if (kept) return config::load_chosen(*kept);
  return std::nullopt;
}

// A key kept already: a set-up left before its words were confirmed is
// finished, not made again; a computer set up is carrying on with its
// backup already, and is told where that is and how to set up elsewhere
// instead; a key whose settings are all gone is carried on with `recover`.
Error already_set_up() {
  Result<keys::Keys> kept = keychain::load_keys();
  if (kept && config::words_pending(*kept)) return Error::text(unconfirmed_set_up_text());
  const std::optional<config::Config> settings = settings_in_use(kept);
  if (!settings) return Error::text(std::string(kAlreadyHasKey));
  std::string text = fmt::format(
      "this computer is set up already, and backs up to {}. To set up somewhere else, run "
      "`ferrolune uninstall` first, which leaves that backup where it is, then {}`ferrolune "
      "init` again",
      place_text(settings->store), reinstall_step());
  if (std::optional<std::string> missing = config::settings_file_missing()) {
    text += ". " + unicode::capitalise(*missing);
  }
  return Error::text(std::move(text));
}

Result<void> check_local_folder(const fs::path& folder) {
  if (config::is_in_app_support(folder)) {
    return fail(
        "{} is inside Ferrolune's own folder, and uninstalling Ferrolune would delete it. "
        "Choose a folder somewhere else",
        folder.string());
  }
  if (FL_TRY(config::folder_has_files(folder)) && !fs::exists(folder / "config")) {
    return fail(
        "{} already has files in it, and everything in a backup's folder stays out of the "
        "backup. Choose an empty folder, or a new one inside this",
        folder.string());
  }
  // A backup folder made here is its user's alone, as is all that goes
  // into it; one that was already there keeps the modes it has.
  return repo::make_private_folder(folder);
}

Result<config::StoreConfig> place_store(const cli::cmd::Init& options, const keys::Keys& keys) {
  if (!options.cloud) {
    config::StoreConfig store = FL_TRY(store_from_flags(options.local, options.s3_config));
    if (const auto* local = std::get_if<config::LocalStore>(&store)) {
      FL_CHECK(check_local_folder(local->path));
    }
    return store;
  }
  const std::string& api = *options.cloud;
  std::optional<store::cloud::Session> session;
  if (options.machine) {
    records::Handover handover = FL_TRY(read_handover());
    session = FL_TRY(resume_session(api, handover));
  } else {
    session = FL_TRY(sign_in_interactively(api));
  }
  std::string token = FL_TRY(session->add_device(platform::host_name(), keys));
  return config::StoreConfig(config::CloudStore{api, std::move(token)});
}

Result<config::Config> new_settings(const cli::cmd::Init& options, config::StoreConfig store) {
  config::Config settings;
  settings.store = std::move(store);
  settings.host = platform::host_name();
  if (options.source.empty()) {
    fs::path home = FL_TRY(config::home_dir());
    std::error_code ec;
    fs::path canonical = fs::canonical(home, ec);
    if (ec) return fail(Error::os(ec.value(), "realpath", home));
    settings.sources = {canonical};
  } else {
    settings.sources = canonical_sources(options.source);
    settings.only_sources = true;
  }
  settings.auto_throttle = true;
  settings.keep_forever = false;
  settings.words_confirmed = false;
  settings.moving_in = false;
  return settings;
}

// The backup made, and the store it is in, for taking it back.
Result<std::shared_ptr<store::Store>> create_backup(const config::Config& settings,
                                                    const keys::Keys& keys,
                                                    const std::optional<fs::path>& s3_config) {
  fs::path folder = FL_TRY(config::app_support_dir());
  FL_CHECK(repo::make_private_folder(folder));
  std::shared_ptr<store::Store> store = FL_TRY(config::open_store(settings));
  // Closed at once: the agent opens it when it starts.
  Result<repo::Repo::Ref> created = repo::Repo::init(store, FL_TRY(same_keys(keys)), folder);
  if (!created) return fail(told_for_place(created.error(), settings.store, s3_config));
  return store;
}

// What sets this computer up with the backup: its key kept, its words
// noted as waiting, the settings and their accepted copy.
Result<void> keep_set_up(const config::Config& settings, const keys::Keys& keys) {
  FL_CHECK(keychain::save_master_key(keys.master()));
  FL_CHECK(config::mark_words_pending(keys));
  FL_CHECK(config::save(settings));
  return config::save_chosen(settings, keys);
}

// A set-up that failed once its backup was made takes back what would
// refuse the next one: the key, when the one kept is this set-up's (none
// was kept before it), and the backup, while it is still the one this key
// set made. Left, the backup would hold a key no one will ever have.
void take_back(store::Store& store, const keys::Keys& keys) {
  Result<keys::Keys> kept = keychain::load_keys();
  if (kept && kept->master() == keys.master()) (void)keychain::remove();
  repo::Repo::take_back_init(store, keys);
}

// The backup is made either way; a quiz that fails leaves the words
// pending and the command failed, so that a script or a person sees that
// nothing will be uploaded yet.
Result<void> quiz(const keys::Keys& keys) {
  print("\nNow type back three of them, to show you have them.\n");
  const NoteOnStop note(fmt::format("Stopped before your words were confirmed, so nothing is "
                                    "uploaded yet. Run `ferrolune words` to see them again and "
                                    "`ferrolune confirm-words` to type three of them back. {}.",
                                    start_over_text()));
  auto answers = ask_three_words();
  Result<void> confirmed = answers ? confirm_words(keys, *answers) : fail(answers.error());
  if (!confirmed) {
    return fail(Error::text(fmt::format(
        "{}. Nothing is uploaded until they're confirmed, so run `ferrolune confirm-words` when "
        "you're ready, and `ferrolune words` to see them again first",
        confirmed.error().full())));
  }
  print(kConfirmed);
  return {};
}

}  // namespace

std::string unconfirmed_set_up_text() {
  return fmt::format("this computer already has a backup, set up with 24 words that aren't "
                     "confirmed yet. To finish setting it up, run `ferrolune words` to see them "
                     "again and `ferrolune confirm-words` to type three of them back. {}",
                     start_over_text());
}

std::string start_over_text() {
  return fmt::format("To start over with another place, run `ferrolune uninstall`, which leaves "
                     "the backup made so far where it is, then {}`ferrolune init` again",
                     reinstall_step());
}

std::vector<fs::path> missing_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> missing;
  for (const fs::path& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      missing.push_back(folder);
    }
  }
  return missing;
}

std::vector<fs::path> canonical_sources(const std::vector<fs::path>& given) {
  std::vector<fs::path> out;
  for (const fs::path& p : given) {
    std::error_code ec;
    fs::path canonical = fs::canonical(p, ec);
    out.push_back(ec ? p : canonical);
  }
  return out;
}

Result<void> init(const cli::cmd::Init& options) {
  if (FL_TRY(keychain::has_key())) return fail(already_set_up());
  FL_CHECK(check_sources(options.source));
  keys::Keys keys = keys::Keys::generate();
  config::StoreConfig store = FL_TRY(place_store(options, keys));
  config::Config settings = FL_TRY(new_settings(options, std::move(store)));
  std::shared_ptr<store::Store> backup = FL_TRY(create_backup(settings, keys, options.s3_config));
  if (Result<void> kept = keep_set_up(settings, keys); !kept) {
    take_back(*backup, keys);
    return kept;
  }
  daemon::write_paused_by_others(keys, {});
  if (options.machine) {
    print(json::write_compact(json::Value{{"phrase", keys.phrase()}}) + "\n");
    return {};
  }
  print(words_shown(keys.phrase()));
  Result<void> quizzed = quiz(keys);
  // Said whether or not the quiz passed: the settings are written either way.
  if (Result<std::string> places = protected_text(settings)) print(*places);
  return quizzed;
}

}  // namespace ferrolune::main
