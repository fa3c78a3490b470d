// What a prune did, as the prune counts it and as the agent sends it in its
// `prune` reply (a JSON value, keys in byte order). The front end reads the
// reply back with json::deserialize_value, taking the declared defaults, so
// that an older agent's report still reads. Writing cannot fail.
//
// Plain values; thread-safe.
#pragma once

#include <cstdint>

#include "core/json/json_record.h"

namespace ferrolune::retention {

// The result of a prune.
struct PruneReport {
  uint64_t snapshots_removed = 0;
  uint64_t packs_deleted = 0;
  uint64_t packs_rewritten = 0;
  uint64_t stored_bytes_freed = 0;
  uint64_t packs_moved_cold = 0;
  uint64_t stored_bytes_to_cold = 0;
  // More packs were due for the cold tier than this prune moved.
  bool more_for_cold = false;
  bool operator==(const PruneReport&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using P = PruneReport;
    return record<P>("PruneReport", field("snapshots_removed", &P::snapshots_removed, required),
                     field("packs_deleted", &P::packs_deleted, required),
                     field("packs_rewritten", &P::packs_rewritten, required),
                     field("stored_bytes_freed", &P::stored_bytes_freed, required),
                     field("packs_moved_cold", &P::packs_moved_cold, defaulted),
                     field("stored_bytes_to_cold", &P::stored_bytes_to_cold, defaulted),
                     field("more_for_cold", &P::more_for_cold, defaulted));
  }
};

}  // namespace ferrolune::retention
