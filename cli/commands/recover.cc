#include "cli/commands/recover.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "agent/shared/agent_start.h"
#include "agent/shared/paused_note.h"
#include "base/error_kinds.h"
#include "base/state_names.h"
#include "cli/commands/account_computers.h"
#include "cli/commands/place.h"
#include "cli/commands/protected_places.h"
#include "cli/commands/terminal_sign_in.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/terminal.h"
#include "core/records/shapes.h"
#include "core/repo/repo.h"
#include "core/repo/repo_records.h"
#include "core/repo/state_folder.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/save.h"
#include "core/state/views.h"
#include "platform/host.h"

namespace ferrolune::main {
namespace {

namespace fs = std::filesystem;

Result<Place> choose_place(const cli::cmd::Recover& options,
                           const std::optional<records::Handover>& handover) {
  if (!options.cloud) {
    return Place(KeepPlace{FL_TRY(store_from_flags(options.local, options.s3_config))});
  }
  const std::string& api = *options.cloud;
  if (options.machine) {
    store::cloud::Session session = FL_TRY(resume_session(api, *handover));
    store::cloud::DeviceInfo chosen = FL_TRY(choose_computer(session, handover->computer, true));
    return Place(TakeOverPlace{std::move(session), chosen.id, api});
  }
  store::cloud::Session session = FL_TRY(sign_in_interactively(api));
  store::cloud::DeviceInfo chosen = FL_TRY(choose_computer(session, std::nullopt, false));
  return Place(TakeOverPlace{std::move(session), chosen.id, api});
}

Result<std::string> words_of(const cli::cmd::Recover& options,
                             const std::optional<records::Handover>& handover) {
  if (!options.machine) return read_words();
  if (!handover->words) return fail("no words");
  return *handover->words;
}

// Looks at a folder or bucket before the words are typed: one named by a
// slip is found out while it's cheap to mend, and nothing is written here.
Result<void> holds_a_backup(const Place& place, const std::optional<fs::path>& s3_config) {
  const auto* keep = std::get_if<KeepPlace>(&place);
  if (!keep) return {};
  std::string where = "that bucket";
  if (const auto* local = std::get_if<config::LocalStore>(&keep->store)) {
    std::error_code ec;
    if (!fs::is_directory(local->path, ec)) {
      return fail("there's no folder at {}. Name the folder that holds the backup",
                  local->path.string());
    }
    where = local->path.string();
  }
  config::Config settings;
  settings.store = keep->store;
  std::shared_ptr<store::Store> store = FL_TRY(config::open_store(settings));
  Result<std::vector<store::ObjectInfo>> configs = store->list(repo::kConfigKey);
  if (!configs) return fail(told_for_place(configs.error(), keep->store, s3_config));
  if (configs->empty()) {
    return fail("there's no backup in {}. Name the place that `ferrolune init` was given", where);
  }
  return {};
}

// The folders to back up when this computer has no accepted choice of its
// own: those the computer taken over saved last, where they exist here, so
// that backing up carries on as it was; the home folder when none does.
Result<std::vector<fs::path>> recovered_sources(const std::optional<repo::Snapshot>& adopted) {
  std::vector<fs::path> sources;
  if (adopted) {
    for (const repo::Root& root : adopted->roots) {
      std::error_code ec;
      if (fs::is_directory(root.path, ec)) sources.emplace_back(root.path);
    }
  }
  if (!sources.empty()) return sources;
  fs::path home = FL_TRY(config::home_dir());
  std::error_code ec;
  fs::path canonical = fs::canonical(home, ec);
  if (ec) return fail(Error::os(ec.value(), "realpath", home));
  return std::vector<fs::path>{canonical};
}

Result<config::Config> recovered_settings(config::StoreConfig store, bool moving_in,
                                          const keys::Keys& keys,
                                          const std::optional<repo::Snapshot>& adopted) {
  config::Config settings;
  if (auto chosen = config::load_chosen(keys)) {
    settings = std::move(*chosen);
  } else {
    // What the computer taken over protected, and no more: a disk of this
    // computer's own mounted beside the home folder is no part of that.
    settings.sources = FL_TRY(recovered_sources(adopted));
    settings.only_sources = true;
    settings.auto_throttle = true;
    settings.keep_forever = false;
  }
  settings.store = std::move(store);
  settings.host = platform::host_name();
  settings.words_confirmed = true;
  settings.moving_in = moving_in;
  return settings;
}

// Words that make a key, but not this backup's: the person typed another
// backup's words, which is what they're told.
Error told_for_words(Error failure) {
  const repo::ForGood* for_good = failure.find<repo::ForGood>();
  if (!for_good || for_good->reason != repo::ForGood::Reason::WrongKey) return failure;
  return Error::text(std::string(kOtherBackupsWords));
}

// Opens the backup into the state folder. A failed opening takes back the
// lock file it made, so that a mistyped recovery leaves nothing behind.
Result<repo::Repo::Ref> open_recovered(const config::Config& settings, keys::Keys keys,
                                       const fs::path& folder) {
  const fs::path lock = folder / names::kLock;
  std::error_code ec;
  const bool had_lock = fs::exists(lock, ec);
  Result<repo::Repo::Ref> opened = [&]() -> Result<repo::Repo::Ref> {
    std::shared_ptr<store::Store> store = FL_TRY(config::open_store(settings));
    return repo::Repo::open(std::move(store), std::move(keys), folder);
  }();
  if (!opened && !had_lock) fs::remove(lock, ec);
  if (!opened) return fail(told_for_words(std::move(opened.error())));
  return opened;
}

// Nothing is backed up until the agent runs, which no agent did during the
// recovery.
Result<std::string> agent_start_text() {
  return fmt::format("Backups start once the background agent runs: start it with {}.\n",
                     FL_TRY(daemon::agent_start_command()));
}

// After a recovery the computer recovered from is this one until it saves
// its own: its snapshots are what restore, ls and versions show. The newest
// saver is the one taken over; a computer that already has snapshots of its
// own keeps them as they are.
Result<std::optional<repo::Snapshot>> adopt_newest(repo::Repo& repo,
                                                   const std::vector<repo::Snapshot>& all) {
  if (all.empty() || std::ranges::any_of(all, [&](const auto& s) { return repo.is_own(s); })) {
    return std::optional<repo::Snapshot>();
  }
  const std::string& owner = all.back().owner();
  std::vector<repo::Snapshot> theirs;
  std::ranges::copy_if(all, std::back_inserter(theirs),
                       [&](const repo::Snapshot& s) { return s.owner() == owner; });
  FL_CHECK(repo.take_over(theirs));
  return std::optional<repo::Snapshot>(all.back());
}

}  // namespace

Result<void> recover(const cli::cmd::Recover& options, const std::function<Result<void>()>& gate) {
  if (agent_answers()) {
    return fail(Error::text(std::string(kAgentHasIt)));
  }
  std::optional<records::Handover> handover;
  if (options.machine) handover = FL_TRY(read_handover());
  Place place = FL_TRY(choose_place(options, handover));
  if (!options.machine) FL_CHECK(holds_a_backup(place, options.s3_config));
  std::string words = FL_TRY(words_of(options, handover));
  keys::Keys keys = FL_TRY(keys::Keys::from_phrase(words));
  std::fill(words.begin(), words.end(), '\0');
  if (!FL_TRY(keychain::has_key())) FL_CHECK(gate());
  if (FL_TRY(keychain::key_differs(keys.master()))) return fail(Error::text(std::string(kOtherBackupsKey)));

  const bool moving_in = std::holds_alternative<TakeOverPlace>(place);
  config::Config settings;
  settings.store = FL_TRY(run_place(std::move(place)));
  settings.moving_in = moving_in;  // a hosted store opens differently while moving in

  fs::path folder = FL_TRY(config::app_support_dir());
  FL_CHECK(repo::make_private_folder(folder));
  repo::Repo::Ref repo = FL_TRY(open_recovered(settings, std::move(keys), folder));
  std::vector<repo::Snapshot> snapshots = FL_TRY(repo->snapshots(false));
  std::optional<repo::Snapshot> adopted = FL_TRY(adopt_newest(*repo, snapshots));
  settings = FL_TRY(recovered_settings(std::move(settings.store), moving_in, repo->keys(), adopted));
  FL_CHECK(repo->trust_clock());
  FL_CHECK(keychain::save_master_key(repo->keys().master()));
  FL_CHECK(config::save(settings));
  FL_CHECK(config::save_chosen(settings, repo->keys()));
  daemon::write_paused_by_others(repo->keys(), {});
  const std::string count = points_in_time_text(snapshots.size());

  const std::string after = FL_TRY(protected_text(settings)) + FL_TRY(agent_start_text());

  Result<void> moved = config::finish_moving_in(settings, *repo);
  if (moved) {
    std::fputs(fmt::format("Connected. {} available.\n{}", count, after).c_str(), stdout);
    return {};
  }
  if (store::find_refused(moved.error())) return moved;
  std::fputs(fmt::format("Connected. {} available. Backups start once the service has heard that "
                         "this computer has taken over, and Ferrolune keeps trying that by "
                         "itself: {}\n{}",
                         count, moved.error().full(), after)
                 .c_str(),
             stdout);
  return {};
}

}  // namespace ferrolune::main
