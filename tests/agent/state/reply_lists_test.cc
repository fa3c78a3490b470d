// The lists the agent's replies are made of: how many problems the status
// reply shows and that no path shows twice, which skip groups the `skipped`
// reply lists and which of them can be turned off, and which drives the
// status reply describes.
#include "agent/state/reply_lists.h"

#include <gtest/gtest.h>

#include "core/json/json_record.h"

#include "core/json/json_writer.h"
#include "core/select/excludes.h"

namespace ferrolune::daemon {
namespace {

// `n` records "{prefix}{i}" for i from `from`.
std::vector<PathWhy> records(std::string prefix, size_t n, size_t from = 0) {
  std::vector<PathWhy> out;
  for (size_t i = from; i < from + n; ++i) out.emplace_back(prefix + std::to_string(i), "why");
  return out;
}

// A list as the replies write it.
template <class T>
std::string written(const T& list) {
  return json::write_compact(json::serialize_value(list).value());
}

std::string paths(const std::vector<records::PathAndWhy>& list) {
  std::string out;
  for (const records::PathAndWhy& v : list) out += v.path + " ";
  return out;
}

TEST(CollectPathWhys, TheFirstListWholeThenTheOthersNotYetShownUpToTheLimit) {
  struct Case {
    std::string name;
    std::vector<PathWhy> first, second;
    size_t limit;
    size_t shown;
    size_t from_second;
  };
  std::vector<PathWhy> overlapping = records("/a", 10);
  for (const PathWhy& r : records("/b", 20)) overlapping.push_back(r);
  const Case cases[] = {
      {"60 in the pass", records("/a", 60), records("/b", 10), 50, 50, 0},
      {"30 and 30, of which 10 repeat", records("/a", 30), overlapping, 50, 50, 20},
      {"few", records("/a", 2), records("/b", 3), 50, 5, 3},
      {"none", {}, {}, 50, 0, 0},
      {"only from before", {}, records("/b", 60), 50, 50, 50},
  };
  for (const Case& c : cases) {
    std::vector<records::PathAndWhy> got = collect_path_whys(c.first, c.second, c.limit);
    ASSERT_EQ(got.size(), c.shown) << c.name;
    size_t from_second = 0;
    for (const records::PathAndWhy& v : got) from_second += v.path.starts_with("/b");
    EXPECT_EQ(from_second, c.from_second) << c.name;
  }

  EXPECT_EQ(written(collect_path_whys({{"/x", "gone"}}, {}, 50)), R"([{"path":"/x","why":"gone"}])");
  // A repeat within one list is the pass's own business: shown as often.
  std::vector<PathWhy> twice = {{"/b", "1"}, {"/b", "2"}};
  EXPECT_EQ(paths(collect_path_whys({{"/a", "0"}}, twice, 50)), "/a /b /b ");
  EXPECT_EQ(paths(collect_path_whys(twice, {{"/b", "3"}}, 50)), "/b /b ");
}

excludes::SkipGroup group(std::string reason) {
  excludes::SkipGroup g;
  g.reason = std::move(reason);
  g.folders = 1;
  g.files = 2;
  g.bytes = 3;
  g.largest = {{"/big", 3}};
  g.known = {"/k"};
  return g;
}

TEST(CollectSkipGroups, HidesTurnedOffRulesAndLargeFilesAndKnowsWhatCanBeTurnedOff) {
  std::vector<excludes::SkipGroup> groups = {
      group("build output"),        group(std::string(excludes::kTooLarge)),
      group("dependencies"),        group(std::string(excludes::kYouExcluded)),
      group("Ferrolune's own files"),
  };
  std::vector<records::SkippedGroup> got = collect_skip_groups(groups, {"dependencies"});
  std::string shown;
  for (const records::SkippedGroup& g : got) shown += g.reason + (g.can_turn_off ? "+" : "-") + " ";
  EXPECT_EQ(shown, "build output+ you excluded this- Ferrolune's own files- ");
  EXPECT_EQ(written(got[0]),
            R"({"bytes":3,"can_turn_off":true,"files":2,"folders":1,"largest":[["/big",3]],"models":[],"reason":"build output"})");
  EXPECT_EQ(written(reason_counts({group("caches")})),
            R"([{"bytes":3,"files":2,"folders":1,"reason":"caches"}])");
}

TEST(CollectDriveRecords, OnlyDrivesChosenToBeBackedUp) {
  DrivesGroup d;
  for (std::string id : {"d1", "d2", "d3"}) {
    drives::Record r;
    r.id = id;
    r.name = "Drive " + id;
    d.state.records.push_back(r);
  }
  EXPECT_EQ(collect_drive_records(d, 100).size(), 0u);
  d.choices = {{"d3", true}, {"d2", false}, {"d9", true}};
  std::vector<records::DriveShown> got = collect_drive_records(d, 100);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "d3");
}

TEST(PathLists, EveryRecordInOrder) {
  EXPECT_EQ(written(path_whys({{"/a", "x"}, {"/a", "y"}})),
            R"([{"path":"/a","why":"x"},{"path":"/a","why":"y"}])");
  EXPECT_EQ(written(path_sizes({{"/a", 5}})), R"([{"bytes":5,"path":"/a"}])");
  EXPECT_EQ(written(path_sizes({})), "[]");
}

}  // namespace
}  // namespace ferrolune::daemon
