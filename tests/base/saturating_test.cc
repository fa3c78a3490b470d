#include "base/saturating.h"

#include <gtest/gtest.h>

#include <limits>

namespace ferrolune {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Times far off (a kept-forever age, a skewed clock) must stay far off, and
// ages from a time still to come must be none, never wrap to a huge age.
TEST(Saturating, StopsAtTheEndsOfTheRange) {
  struct Case {
    uint64_t a, b, sum, difference;
  };
  const Case cases[] = {
      {5, 3, 8, 2},
      {3, 5, 8, 0},
      {kMax - 1, 1, kMax, kMax - 2},
      {kMax, 1, kMax, kMax - 1},
      {1, kMax, kMax, 0},
      {kMax, kMax, kMax, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(add_saturating(c.a, c.b), c.sum);
    EXPECT_EQ(subtract_saturating(c.a, c.b), c.difference);
  }
}

}  // namespace
}  // namespace ferrolune
