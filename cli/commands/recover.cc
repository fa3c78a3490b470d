#include "cli/commands/recover.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "agent/shared/paused_note.h"
#include "base/error_kinds.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/commands/place.h"
#include "cli/commands/sign_in.h"
#include "cli/console/terminal.h"
#include "core/records/protocol.h"
#include "core/repo/repo.h"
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

Result<config::Config> recovered_settings(config::StoreConfig store, bool moving_in,
                                          const keys::Keys& keys) {
  fs::path home = FL_TRY(config::home_dir());
  std::error_code ec;
  fs::path canonical = fs::canonical(home, ec);
  if (ec) return fail(Error::os(ec.value(), "realpath", home));
  config::Config settings;
  if (auto chosen = config::load_chosen(keys)) {
    settings = std::move(*chosen);
  } else {
    settings.sources = {canonical};
    settings.only_sources = false;
    settings.auto_throttle = true;
    settings.keep_forever = false;
  }
  settings.store = std::move(store);
  settings.host = platform::host_name();
  settings.words_confirmed = true;
  settings.moving_in = moving_in;
  return settings;
}

}  // namespace

Result<void> recover(const cli::cmd::Recover& options, const std::function<Result<void>()>& gate) {
  if (daemon::ask(records::requests::plain(records::Cmd::Status))) {
    return fail(Error::text(std::string(kAgentHasIt)));
  }
  std::optional<records::Handover> handover;
  if (options.machine) handover = FL_TRY(read_handover());
  Place place = FL_TRY(choose_place(options, handover));
  std::string words = FL_TRY(words_of(options, handover));
  keys::Keys keys = FL_TRY(keys::Keys::from_phrase(words));
  std::fill(words.begin(), words.end(), '\0');
  if (!FL_TRY(keychain::has_key())) FL_CHECK(gate());
  if (FL_TRY(keychain::key_differs(keys.master()))) return fail(Error::text(std::string(kOtherBackupsKey)));

  const bool moving_in = std::holds_alternative<TakeOverPlace>(place);
  config::StoreConfig store = FL_TRY(run_place(std::move(place)));
  config::Config settings = FL_TRY(recovered_settings(std::move(store), moving_in, keys));

  fs::path folder = FL_TRY(config::app_support_dir());
  FL_CHECK(repo::make_private_folder(folder));
  std::shared_ptr<store::Store> opened_store = FL_TRY(config::open_store(settings));
  repo::Repo::Ref repo = FL_TRY(repo::Repo::open(std::move(opened_store), std::move(keys), folder));
  FL_CHECK(repo->trust_clock());
  FL_CHECK(keychain::save_master_key(repo->keys().master()));
  FL_CHECK(config::save(settings));
  FL_CHECK(config::save_chosen(settings, repo->keys()));
  daemon::write_paused_by_others(repo->keys(), {});
  std::vector<repo::Snapshot> snapshots = FL_TRY(repo->snapshots(false));
  const std::string count = points_in_time_text(snapshots.size());

  Result<void> moved = config::finish_moving_in(settings, *repo);
  if (moved) {
    std::fputs(fmt::format("Connected. {} available.\n", count).c_str(), stdout);
    return {};
  }
  if (store::find_refused(moved.error())) return moved;
  std::fputs(fmt::format("Connected. {} available. Backups start once the service has heard that "
                         "this computer has taken over, and Ferrolune keeps trying that by "
                         "itself: {}\n",
                         count, moved.error().full())
                 .c_str(),
             stdout);
  return {};
}

}  // namespace ferrolune::main
