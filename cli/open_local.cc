/*
 * Gathers the store, the keys and the home folder in turn, returning the first failure, so the
 * repo is opened only with all three at hand.
 */
#include "cli/open_local.h"

#include "base/state_names.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/views.h"
#include "platform/user.h"

namespace ferrolune::main {

Result<repo::Repo::Ref> open_local(const config::Config& config) {
  std::shared_ptr<store::Store> store = FL_TRY(config::open_store(config));
  keys::Keys keys = FL_TRY(keychain::load_keys());
  std::optional<std::filesystem::path> home = platform::home_folder();
  if (!home) return fail(Error::text(std::string(config::kNoHome)));
  // The store and keys are moved in, so neither may be used here afterwards.
  return repo::Repo::open(std::move(store), std::move(keys), *home / names::kStateFolder);
}

Result<repo::Repo::Ref> open_unchecked() {
  config::Config config = FL_TRY(config::load_unchecked());
  return open_local(config);
}

}  // namespace ferrolune::main
