// The prune's claim on the backup as the walk, repacking, the rechecks and
// the undo use it: kept fresh cheaply and often, renewed (with a look at
// the other computers' claims) at most every 20 minutes.
//
// An interface so that the prune does not depend on how the claim is kept
// in storage; the repository's lease gives the real one, tests a fake.
// Thread-safety: one prune uses its lease from its own thread only.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "core/repo/lease.h"

namespace ferrolune::retention {

class PruneLease {
 public:
  virtual ~PruneLease() = default;
  // Rewrites the claim when it is due; cheap otherwise; never fails (a
  // claim that could not be written for too long reads as lapsed).
  virtual void keep() = 0;
  // Looks at the other computers' claims and rewrites this one now.
  virtual Result<void> renew() = 0;
  virtual bool lapsed() const = 0;
  // Seconds, by the lease clock, since the last renewal and the last write.
  virtual uint64_t since_renewal() const = 0;
  virtual uint64_t since_write() const = 0;
  // The repository's lease underneath, for work that takes it as it is
  // (settling a snapshot an interrupted backup left unsettled); none for a
  // claim not kept in storage.
  virtual lease::Lease* repository_lease() { return nullptr; }
};

}  // namespace ferrolune::retention
