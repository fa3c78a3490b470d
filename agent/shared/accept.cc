/*
 * Each acceptance first asks the repo whether anything is waiting for it and fails with its own
 * message before changing anything; only then does the call that accepts run. Reclaiming instead
 * needs storage to answer before the cache is emptied.
 */
#include "agent/shared/accept.h"

#include <string>

#include "core/repo/state_folder.h"
#include "core/state/views.h"

namespace ferrolune::daemon {

Result<uint64_t> trust(repo::Repo& repo) {
  const std::vector<repo::Snapshot> listed = FL_TRY(repo.snapshots(false));
  if (!repo.rollback(listed) && repo.vanished().empty()) {
    return fail(Error::text(std::string(kNothingToTrust)));
  }
  FL_CHECK(repo.trust_storage());
  // Listed again, since the count must be of what storage shows after the acceptance.
  return FL_TRY(repo.snapshots(false)).size();
}

Result<void> trust_clock(repo::Repo& repo) {
  if (!repo.retention_held()) return fail(Error::text(std::string(kClockNotDoubted)));
  return repo.trust_clock();
}

Result<void> continue_as_this_computer(repo::Repo& repo) {
  if (!repo.copied()) return fail(Error::text(std::string(kNotACopy)));
  return repo.accept_copy();
}

Result<std::vector<store::ObjectInfo>> probe_store(std::shared_ptr<store::Store> store) {
  return store->list("config");
}

Result<uint64_t> reclaim(const config::Config& config, const config::Home& home) {
  Result<std::shared_ptr<store::Store>> store = config::open_store(config);
  if (!store) return fail(Error::text(std::string(kCantReachForReclaim)));
  Result<std::vector<store::ObjectInfo>> listed = probe_store(std::move(*store));
  // An empty listing counts as no answer too, so a store with nothing under "config" leaves the
  // cache in place.
  if (!listed || listed->empty()) return fail(Error::text(std::string(kCantReachForReclaim)));
  std::filesystem::path folder = FL_TRY(config::app_support_dir(home));
  return repo::reclaim_unopened(folder);
}

}  // namespace ferrolune::daemon
