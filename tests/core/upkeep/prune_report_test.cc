// The prune's report as the agent sends it and the front end reads it back.
#include "core/upkeep/prune_report.h"

#include <gtest/gtest.h>

#include "tests/core/json/reply_form.h"

namespace ferrolune::retention {
namespace {

using json::testing::read_reply;
using json::testing::reply_text;

// Reads a report holding just its four required keys, takes a full one to text and back, then
// checks the errors for a missing key and a wrong type.
TEST(PruneReport, DefaultsAndRequiredKeys) {
  auto r = read_reply<PruneReport>(
      R"({"snapshots_removed":2,"packs_deleted":3,"packs_rewritten":1,"stored_bytes_freed":99})");
  ASSERT_TRUE(r) << r.error().message();
  // The three keys left out of the text read as 0, 0 and false.
  EXPECT_EQ(*r, (PruneReport{2, 3, 1, 99, 0, 0, false}));

  PruneReport full{1, 2, 3, 4, 5, 6, true};
  // Keys come out in alphabetical order, not field order; the distinct numbers would show two
  // fields swapped.
  EXPECT_EQ(reply_text(full),
            R"({"more_for_cold":true,"packs_deleted":2,"packs_moved_cold":5,)"
            R"("packs_rewritten":3,"snapshots_removed":1,"stored_bytes_freed":4,)"
            R"("stored_bytes_to_cold":6})");
  EXPECT_EQ(read_reply<PruneReport>(reply_text(full)).value(), full);

  EXPECT_EQ(read_reply<PruneReport>(R"({"snapshots_removed":2,"packs_deleted":3,"packs_rewritten":1})")
                .error()
                .message(),
            "missing field `stored_bytes_freed`");
  // An optional key is still held to its type when present: 1 isn't taken for true.
  EXPECT_EQ(read_reply<PruneReport>(R"({"snapshots_removed":2,"packs_deleted":3,)"
                                    R"("packs_rewritten":1,"stored_bytes_freed":1,"more_for_cold":1})")
                .error()
                .message(),
            "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace ferrolune::retention
