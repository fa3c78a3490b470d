/*
 * Opens the backup through a chain that stops at the first failure: home folder, store, keys, then
 * the repo handle, which is given the store and keys to hold. The other two entry points end in
 * that same chain, one after loading the settings unchecked, the other after completing a waiting
 * move.
 */
#include "agent/shared/open_local.h"

#include "agent/shared/failure_words.h"
#include "base/state_names.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/state/views.h"
#include "platform/user.h"

namespace ferrolune::daemon {

Result<repo::Repo::Ref> open_local(const config::Config& config) {
  std::optional<std::filesystem::path> home = platform::home_folder();
  if (!home) return fail(Error::text(std::string(config::kNoHome)));
  std::shared_ptr<store::Store> store = FL_TRY(config::open_store(config));
  keys::Keys keys = FL_TRY(keychain::load_keys());
  Result<repo::Repo::Ref> repo =
      repo::Repo::open(std::move(store), std::move(keys), *home / names::kStateFolder);
  // Storage out of reach or refusing the keys is told as the agent tells it.
  if (!repo) {
    return fail(told_in_words({.error = repo.error(), .settings = config, .home = home,
                               .retried = false, .saving = false}));
  }
  return repo;
}

Result<repo::Repo::Ref> open_unchecked() {
  config::Config config = FL_TRY(config::load_unchecked());
  return open_local(config);
}

Result<repo::Repo::Ref> refuse_while_taking_over(const config::Config& config) {
  repo::Repo::Ref repo = FL_TRY(open_local(config));
  if (!config.moving_in) return repo;
  Result<void> finished = config::finish_moving_in(config, *repo);
  // The handle holds the state folder's lock, so it goes before open_local runs again. The result
  // of the move is looked at only afterwards, so the handle is let go on both paths.
  repo.reset();
  if (!finished) return fail(Error::text(std::string(kNotTakenOver)).caused_by(finished.error()));
  return open_local(config);
}

}  // namespace ferrolune::daemon
