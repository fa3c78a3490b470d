/*
 * Turns the store kind and the keep-forever choice into a retention policy and an optional cold
 * move, which `prune` works out afresh from `config` on each call.
 */
#include "agent/shared/upkeep.h"

#include <cstdint>
#include <limits>
#include <variant>

namespace ferrolune::daemon {
namespace {

bool hosted(const config::Config& config) {
  return std::holds_alternative<config::CloudStore>(config.store);
}

}  // namespace

retention::Retention retention_of(const config::Config& config) {
  retention::Retention policy;
  if (config.keep_forever && !hosted(config)) {
    // The largest int64_t stands in for "forever"; the policy's other fields keep their defaults.
    policy.weekly_for = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return policy;
}

std::optional<retention::ColdMove> cold_move_of(const config::Config& config) {
  if (hosted(config)) return retention::ColdMove{};
  // S3 without a cold bucket falls through to none, as a local folder does.
  if (const auto* s3 = std::get_if<config::S3Store>(&config.store); s3 && s3->cold) {
    return retention::ColdMove{};
  }
  return std::nullopt;
}

Result<retention::PruneReport> prune(repo::Repo& repo, const config::Config& config,
                                     control::Control& control, upkeep::JobProgress* progress) {
  return retention::prune(repo, retention_of(config), cold_move_of(config), control, progress);
}

}  // namespace ferrolune::daemon
