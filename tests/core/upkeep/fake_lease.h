// A prune lease that counts what is asked of it and can be told to fail.
#pragma once

#include "base/error_kinds.h"
#include "core/upkeep/prune_lease.h"

namespace ferrolune::retention::testing {

struct FakeLease : PruneLease {
  void keep() override { ++kept; }
  Result<void> renew() override {
    ++renewed;
    if (refuse) return fail(control::Busy{});
    renewal_age = 0;
    return {};
  }
  bool lapsed() const override { return is_lapsed; }
  uint64_t since_renewal() const override { return renewal_age; }
  uint64_t since_write() const override { return write_age; }

  uint64_t kept = 0;
  uint64_t renewed = 0;
  bool refuse = false;
  bool is_lapsed = false;
  uint64_t renewal_age = 0;
  uint64_t write_age = 0;
};

}  // namespace ferrolune::retention::testing
