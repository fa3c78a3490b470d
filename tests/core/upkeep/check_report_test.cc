// The check's report as the agent sends it and the front end reads it back.
#include "core/upkeep/check_report.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/json/reply_form.h"

namespace ferrolune::check {
namespace {

using json::testing::read_reply;
using json::testing::reply_text;

TEST(CheckReport, DefaultsAndRequiredKeys) {
  // An older agent's report, inside a check reply with keys of its own.
  auto r = read_reply<CheckReport>(
      R"({"snapshots":3,"blobs_referenced":100,"missing_blobs":1,"packs_total":9,)"
      R"("packs_missing":0,"packs_read":2,"blobs_verified":40,"corrupt":["pack 1f: bad tag"],)"
      R"("ok":false,"took_seconds":12.5})");
  ASSERT_TRUE(r) << r.error().message();
  CheckReport want{3, 100, 1, 9, 0, 2, 0, false, 40, {"pack 1f: bad tag"}, {}, std::nullopt,
                   {}, {}, std::nullopt};
  EXPECT_EQ(*r, want);

  CheckReport full{1, 2, 3, 4, 5, 6, 7, true, 8, {"a"}, {"b"}, "went back", {"c"}, {"/d"}, 9};
  EXPECT_EQ(reply_text(full),
            R"({"blobs_referenced":2,"blobs_verified":8,"cold_pending":true,"cold_read":7,)"
            R"("corrupt":["a"],"damaged_files":["/d"],"damaged_files_total":9,)"
            R"("missing_blobs":3,"packs_missing":5,"packs_read":6,)"
            R"("packs_total":4,"rolled_back":"went back","snapshots":1,"unreadable":["b"],)"
            R"("vanished":["c"]})");
  EXPECT_EQ(read_reply<CheckReport>(reply_text(full)).value(), full);
  EXPECT_EQ(read_reply<CheckReport>(reply_text(CheckReport{})).value(), CheckReport{});

  const std::string base =
      R"("snapshots":1,"blobs_referenced":1,"missing_blobs":0,"packs_total":1,)"
      R"("packs_missing":0,"packs_read":1,"blobs_verified":1)";
  struct Case {
    const char* members;
    const char* message;
  };
  const Case cases[] = {
      {"", "missing field `corrupt`"},
      {R"(,"corrupt":null)", "invalid type: null, expected a sequence"},
      {R"(,"corrupt":[],"unreadable":null)", "invalid type: null, expected a sequence"},
      {R"(,"corrupt":[1])", "invalid type: integer `1`, expected a string"},
      {R"(,"corrupt":[],"cold_pending":"yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"(,"corrupt":[],"cold_read":-1)", "invalid value: integer `-1`, expected u64"},
      {R"(,"corrupt":[],"rolled_back":3)", "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    std::string text = "{" + base + c.members + "}";
    auto bad = read_reply<CheckReport>(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message(), c.message) << text;
  }
  // A null rolled_back is none; a missing first key is named before a later one.
  EXPECT_FALSE(read_reply<CheckReport>("{" + base + R"(,"corrupt":[],"rolled_back":null})")
                   .value()
                   .rolled_back);
  EXPECT_EQ(read_reply<CheckReport>(R"({"corrupt":[]})").error().message(),
            "missing field `snapshots`");
}

}  // namespace
}  // namespace ferrolune::check
