// The upkeep policy each kind of storage gets from the settings: how long
// snapshots are kept, and whether big old data moves to a cold tier (which
// the pass's own tier choice follows too).
#include "agent/shared/upkeep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ferrolune::daemon {
namespace {

TEST(UpkeepPolicy, KeepForeverOnlyOutsideTheHostedStorageAndColdWhereThereIsATier) {
  constexpr uint64_t kForever = 9223372036854775807u;
  constexpr uint64_t kYear = 31'536'000u;
  config::S3Store s3_cold;
  s3_cold.cold = config::S3Config{};
  struct Case {
    std::string name;
    config::StoreConfig store;
    uint64_t weekly_for;  // with keep_forever set
    bool cold;
  };
  const Case cases[] = {
      {"local folder", config::LocalStore{"/b", false}, kForever, false},
      {"S3 without a cold bucket", config::S3Store{}, kForever, false},
      {"S3 with a cold bucket", s3_cold, kForever, true},
      {"hosted storage", config::CloudStore{}, kYear, true},
  };
  for (const Case& c : cases) {
    config::Config config;
    config.store = c.store;
    config.keep_forever = true;
    EXPECT_EQ(retention_of(config).weekly_for, c.weekly_for) << c.name;
    EXPECT_EQ(cold_move_of(config).has_value(), c.cold) << c.name;
    config.keep_forever = false;
    EXPECT_EQ(retention_of(config).weekly_for, kYear) << c.name;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
