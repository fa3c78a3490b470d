/*
 * Answers both hosted storage calls with one shared error from not_built, reading none of the
 * arguments and touching no store.
 */
#include "core/state/hosted.h"

namespace ferrolune::config {

namespace {

Error not_built() { return Error::text("the hosted storage isn't built yet"); }

}  // namespace

Result<std::shared_ptr<store::Store>> open_hosted_store(const CloudStore&, bool) {
  return fail(not_built());
}

Result<void> finish_hosted_move(const CloudStore&, repo::Repo&) { return fail(not_built()); }

}  // namespace ferrolune::config
