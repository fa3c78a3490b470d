/*
 * Pins the texts that console.h makes of byte counts, elapsed times and counted nouns, using
 * values at the edges where a unit or a plural changes.
 */
#include "cli/console/console.h"

#include <gtest/gtest.h>

namespace ferrolune::main {
namespace {

TEST(Console, FormatSize) {
  // The unit is picked before rounding: 999'999'999 stays in MB and rounds to 1000 MB instead of
  // becoming 1 GB. KB are cut down, so 999'999 is 999 KB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 KB"},
      {999'999, "999 KB"},
      {1'000'000, "1 MB"},
      {999'999'999, "1000 MB"},
      {2'000'000'000, "2 GB"},
      {2'500'000'000, "2.5 GB"},
      {99'999'999'999, "100 GB"},
      {100'000'000'000, "100 GB"},
      {150'000'000'000, "150 GB"},
      {1'000'000'000'000, "1.00 TB"},
      {UINT64_MAX, "18446744.07 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(Console, Ago) {
  const uint64_t now = 1'700'000'000;
  const std::pair<int64_t, const char*> cases[] = {
      {0, "just now"},          {59, "just now"},          {60, "1 minute ago"},
      {119, "1 minute ago"},    {120, "2 minutes ago"},    {3599, "59 minutes ago"},
      {3600, "1 hour ago"},     {7199, "1 hour ago"},      {86399, "23 hours ago"},
      {86400, "1 day ago"},     {172800, "2 days ago"},    {-3600, "just now"},
      {1'700'000'000, "19675 days ago"},
  };
  for (const auto& [age, text] : cases) {
    // The subtraction is signed because an age of -3600 puts the moment after now. The age equal
    // to now gives moment 0, 19675 whole days back.
    EXPECT_EQ(ago_at(static_cast<uint64_t>(static_cast<int64_t>(now) - age), now), text) << age;
  }
}

TEST(Console, Counts) {
  const std::tuple<uint64_t, const char*, const char*> cases[] = {
      {0, "0 files", "0 points in time"},
      {1, "1 file", "1 point in time"},
      {2, "2 files", "2 points in time"},
  };
  for (const auto& [n, files, points] : cases) {
    EXPECT_EQ(files_text(n), files);
    EXPECT_EQ(points_in_time_text(n), points);
  }
}

}  // namespace
}  // namespace ferrolune::main
