// The pass's live record: list caps, the kept-out list and its groups by
// reason, and what the person's own exclusions leave out of it.
#include "core/backup/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/select/excludes.h"

namespace ferrolune::backup {
namespace {

tree::Node file_node(uint64_t size) {
  return {.name = "f", .kind = tree::File{}, .mode = 0100644, .size = size, .xattrs = {}};
}
tree::Node folder_node(uint64_t files, uint64_t bytes) {
  return {.name = "d", .kind = tree::Folder{{}, files}, .mode = 040755, .size = bytes, .xattrs = {}};
}

// The status, the snapshot's figures and the activity entry all copy the
// counters through counts(): each counter must land in its own field.
TEST(Progress, CountsCopyEachCounterToItsOwnField) {
  Progress p;
  struct Case {
    const char* name;
    Counter& counter;
    uint64_t Counts::*field;
  } cases[] = {
      {"files_seen", p.files_seen, &Counts::files_seen},
      {"files_unchanged", p.files_unchanged, &Counts::files_unchanged},
      {"files_read", p.files_read, &Counts::files_read},
      {"folders", p.folders, &Counts::folders},
      {"bytes_seen", p.bytes_seen, &Counts::bytes_seen},
      {"bytes_reading", p.bytes_reading, &Counts::bytes_reading},
      {"bytes_read", p.bytes_read, &Counts::bytes_read},
      {"bytes_new", p.bytes_new, &Counts::bytes_new},
      {"bytes_uploaded", p.bytes_uploaded, &Counts::bytes_uploaded},
      {"packs_uploaded", p.packs_uploaded, &Counts::packs_uploaded},
      {"skipped", p.skipped, &Counts::skipped},
      {"errors", p.errors, &Counts::errors},
      {"changing_files", p.changing_files, &Counts::changing_files},
      {"held_still", p.held_still, &Counts::held_still},
      {"kept_out_beyond", p.kept_out_beyond, &Counts::kept_out_beyond},
  };
  uint64_t value = 1;
  for (Case& c : cases) p.add(c.counter, value++);
  const Counts counts = p.counts();
  value = 1;
  for (const Case& c : cases) EXPECT_EQ(counts.*c.field, value++) << c.name;
}

TEST(Progress, ListsKeepTheirFirstEntriesUpToTheirCaps) {
  Progress p;
  for (int i = 0; i < 250; ++i) {
    const std::string path = "/f" + std::to_string(i);
    p.unreadable(path, "cannot read");
    p.changing(path, "kept changing");
    p.saved(path, 1);
    p.newly_marked(path, "r");
    p.waiting(path, 1);
    p.kept_despite_mark(path, "r");
  }
  for (int i = 0; i < 900; ++i) p.kept_despite_mark("/g", "r");
  struct Case {
    const char* list;
    size_t size;
  } cases[] = {
      {"unreadable", p.unreadable_list.copy().size()},
      {"changing", p.changing_list.copy().size()},
      {"problems", p.problems.copy().size()},
      {"saved", p.saved_files.copy().size()},
      {"newly marked", p.newly_marked_folders.copy().size()},
      {"waiting", p.waiting_for_ok.copy().size()},
      {"kept despite", p.kept_despite.copy().size()},
  };
  const size_t want[] = {200, 200, 200, 200, 200, 250, 1000};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].size, want[i]) << cases[i].list;
  }
  EXPECT_EQ(p.unreadable_list.copy().back().first, "/f199");
  // Files that kept changing are counted past their list's cap.
  EXPECT_EQ(Progress::read(p.changing_files), 250u);
  // An unreadable entry is a problem too, with the same text.
  EXPECT_EQ(p.problems.copy()[0], (PathNote{"/f0", "cannot read"}));
}

TEST(Progress, AFullListOfNewlyMarkedFoldersMakesRoomForThePersonsOwn) {
  const std::filesystem::path home = "/Users/ann";
  struct Case {
    const char* name;
    std::vector<size_t> tools_at;  // entries of the full list in a tool's place
    std::string incoming;
    std::optional<size_t> replaced;  // which entry gives way, if any
  } cases[] = {
      {"all the person's own: the new one is dropped", {}, "/Users/ann/work/cache", std::nullopt},
      {"the first in a tool's place gives way", {7, 40}, "/Users/ann/work/cache", 7},
      {"a new one in a tool's place is dropped", {7}, "/Users/ann/.cache/pip", std::nullopt},
      {"Library is a tool's place", {0}, "/Users/ann/Library/Caches/x", std::nullopt},
      {"outside the home folder is nobody's tool place", {3}, "/Volumes/Disk/.venv", 3},
  };
  for (const Case& c : cases) {
    Progress p;
    std::vector<PathNote> before;
    for (size_t i = 0; i < kListCap; ++i) {
      const bool tools = std::ranges::find(c.tools_at, i) != c.tools_at.end();
      const std::string path = (tools ? "/Users/ann/.npm/d" : "/Users/ann/d") + std::to_string(i);
      p.newly_marked(path, "r", home);
      before.emplace_back(path, "r");
    }
    p.newly_marked(c.incoming, "new", home);
    std::vector<PathNote> want = before;
    if (c.replaced) want[*c.replaced] = {c.incoming, "new"};
    EXPECT_EQ(p.newly_marked_folders.copy(), want) << c.name;
  }
}

// A name that isn't UTF-8 keeps its own bytes, for the front end to show
// escaped, as every command shows it.
TEST(Progress, PathsThatAreNotUtf8KeepTheirBytes) {
  Progress p;
  p.problem(std::string("/a\xff", 3), "why");
  EXPECT_EQ(p.problems.copy()[0].first, std::string("/a\xff", 3));
}

TEST(Progress, KeptOutCountsBeyondItsListAndGroupsByReason) {
  Progress p;
  for (int i = 0; i < 200; ++i) p.kept_out("/f" + std::to_string(i), "cache", file_node(10));
  p.kept_out("/extra", "cache", file_node(5));
  p.kept_out("/d", "build output", folder_node(12, 3'000));
  p.kept_out("/mine", excludes::kYouExcluded, folder_node(7, 70));

  EXPECT_EQ(p.kept_out_list.copy().size(), 200u);
  EXPECT_EQ(Progress::read(p.kept_out_beyond), 2u);
  std::vector<excludes::SkipGroup> groups = p.left_by_reason();
  ASSERT_EQ(groups.size(), 2u);
  const excludes::SkipGroup& build = groups[0];
  EXPECT_EQ(build.reason, "build output");
  EXPECT_EQ(build.folders, 1u);
  EXPECT_EQ(build.files, 12u);
  EXPECT_EQ(build.bytes, 3'000u);
  ASSERT_EQ(build.largest.size(), 1u);
  EXPECT_EQ(build.largest[0], (excludes::SizedPath{"/d", 3'000}));
  const excludes::SkipGroup& cache = groups[1];
  EXPECT_EQ(cache.files, 201u);  // the entry beyond the list still counts
  EXPECT_EQ(cache.bytes, 2'005u);
  EXPECT_EQ(cache.folders, 0u);
}

TEST(Progress, LettingGoWithoutAViewDoesNothing) {
  Progress p;
  p.let_go_of_view();
  p.let_go_of_view();
  EXPECT_FALSE(p.holds_view());
}

}  // namespace
}  // namespace ferrolune::backup
