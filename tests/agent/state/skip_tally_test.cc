// What the agent keeps of its skip tallies: merging newly found groups into
// the stored ones (one group per reason, most bytes first) and the date the
// summary keeps; the summary read back at start; when the full tally is due;
// backups found inside the protected folders noticed once; kept-out items
// logged without their paths in clear.
#include "agent/state/skip_tally.h"

#include <gtest/gtest.h>
#include <utime.h>

#include "agent/shared/agent_notes.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/agent/state/skip_groups.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using testing::group;
using testing::shown;

class SkipTally : public testing::AgentFixture {
 protected:
  const fs::path& folder() const { return repo->state_folder(); }
  std::vector<excludes::SkipGroup> stored() const { return read_skip_groups(repo->keys(), folder()); }
  uint64_t summary_as_of() const {
    return state->skipped_summary.copy().value_or(records::SkippedSummary{}).as_of.value_or(0);
  }
  bool poked() {
    MutexLock lock(state->poke.mutex);
    return std::exchange(state->poke.poked, false);
  }
};

TEST_F(SkipTally, MergingAddsIntoTheGroupOfTheSameReasonAndOrdersByBytes) {
  struct Case {
    std::string name;
    std::vector<excludes::SkipGroup> stored, found;
    std::string expected;
  };
  const Case cases[] = {
      {"same reason adds up",
       {group("cache", 2, 20, 500), group("build output", 1, 5, 100)},
       {group("cache", 1, 3, 50)},
       "cache:3/23/550 build output:1/5/100 "},
      {"a new reason is placed by its bytes",
       {group("cache", 2, 20, 500), group("build output", 1, 5, 100)},
       {group("dependencies", 1, 9, 300)},
       "cache:2/20/500 dependencies:1/9/300 build output:1/5/100 "},
      {"a group that grows past another moves ahead of it",
       {group("cache", 2, 20, 500), group("build output", 1, 5, 100)},
       {group("build output", 3, 30, 900)},
       "build output:4/35/1000 cache:2/20/500 "},
      {"equal bytes keep their order, the new one last",
       {group("b", 1, 1, 10), group("a", 1, 1, 10)},
       {group("c", 1, 1, 10)},
       "b:1/1/10 a:1/1/10 c:1/1/10 "},
      {"nothing stored", {}, {group("small", 1, 1, 1), group("big", 1, 1, 9)}, "big:1/1/9 small:1/1/1 "},
      {"two found of one reason", {}, {group("x", 1, 2, 3), group("x", 1, 2, 3)}, "x:2/4/6 "},
  };
  for (const Case& c : cases) {
    write_skip_groups(repo->keys(), folder(), c.stored);
    merge_skip_groups(*state, c.found);
    EXPECT_EQ(shown(stored()), c.expected) << c.name;
    // The summary tells the same groups as the note.
    const records::SkippedSummary summary =
        state->skipped_summary.copy().value_or(records::SkippedSummary{});
    uint64_t bytes = 0;
    for (const auto& g : stored()) bytes += g.bytes;
    EXPECT_EQ(summary.bytes.value_or(0), bytes) << c.name;
    ASSERT_TRUE(summary.reasons) << c.name;
    EXPECT_EQ(summary.reasons->size(), stored().size()) << c.name;
  }
}

TEST_F(SkipTally, AMergeKeepsTheDateOfTheLastFullTally) {
  const uint64_t now = clock.unix_seconds();
  merge_skip_groups(*state, {group("cache", 1, 1, 1)});
  EXPECT_EQ(summary_as_of(), now) << "no tally known yet: dated now";
  EXPECT_EQ(shown(stored()), "cache:1/1/1 ");

  replace_skip_groups(*state, {group("cache", 5, 5, 5)}, now + 100);
  EXPECT_EQ(read_time_note(folder(), note::kLastTally), now + 100);
  clock.advance(std::chrono::hours(5));
  const size_t posts_before = posts();
  merge_skip_groups(*state, {group("cache", 1, 1, 1)});
  EXPECT_EQ(summary_as_of(), now + 100);
  EXPECT_EQ(shown(stored()), "cache:6/6/6 ");
  EXPECT_EQ(posts(), posts_before + 1);

  // A summary without a date (one whose date doesn't read) is dated now.
  state->skipped_summary.set(records::SkippedSummary{});
  merge_skip_groups(*state, {});
  EXPECT_EQ(summary_as_of(), clock.unix_seconds());

  discard_skip_tally(*state);
  EXPECT_FALSE(state->skipped_summary.copy());
  EXPECT_FALSE(fs::exists(folder() / note::kSkipped));
  EXPECT_EQ(read_time_note(folder(), note::kLastTally), 0u);
}

TEST_F(SkipTally, TheSummarySumsTheGroupsInTheirOrder) {
  EXPECT_EQ(json::write_compact(json::serialize_value(skipped_summary(
                {group("cache", 2, 20, 500), group("build output", 1, 5, 100)}, 77)).value()),
            R"({"as_of":77,"bytes":600,"files":25,"folders":3,"reasons":[)"
            R"({"bytes":500,"files":20,"folders":2,"reason":"cache"},)"
            R"({"bytes":100,"files":5,"folders":1,"reason":"build output"}]})");
}

TEST_F(SkipTally, TheSummaryReadAtStartIsDatedByTheLastTallyOrElseByTheNote) {
  EXPECT_FALSE(load_skipped_summary(repo->keys(), folder())) << "nothing tallied";
  write_skip_groups(repo->keys(), folder(), {group("cache", 1, 2, 3)});
  const fs::path note_file = folder() / note::kSkipped;
  struct utimbuf times{.actime = 1'600'000'000, .modtime = 1'600'000'000};
  ASSERT_EQ(::utime(note_file.c_str(), &times), 0);
  auto summary = load_skipped_summary(repo->keys(), folder());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->as_of, 1'600'000'000u);
  EXPECT_EQ(summary->files, 2u);

  write_time_note(folder(), note::kLastTally, 1'650'000'000);
  EXPECT_EQ(load_skipped_summary(repo->keys(), folder())->as_of, 1'650'000'000u);

  // Sealed under another key set it reads as nothing tallied.
  EXPECT_FALSE(load_skipped_summary(keys::Keys::generate(), folder()));
}

TEST(FullTallyDue, NeverTalliedInTheFutureOrTwentyEightDaysOld) {
  const uint64_t now = 1'700'000'000;
  struct Case {
    uint64_t last;
    bool due;
  } const cases[] = {
      {0, true},
      {now, false},
      {now - 1, false},
      {now - kFullTallyEvery + 1, false},
      {now - kFullTallyEvery, true},
      {now - 3 * kFullTallyEvery, true},
      {now + 1, true},
  };
  for (const Case& c : cases) EXPECT_EQ(full_tally_due(c.last, now), c.due) << c.last;
}

TEST_F(SkipTally, BackupsFoundInsideProtectedFoldersAreNoticedOnce) {
  const fs::path note_file = folder() / note::kNestedRepositories;
  update_nested_repositories(*state, {"/home/p/b/.git", "/home/p/a/.git"});
  EXPECT_EQ(state->nested.copy(), (std::vector<std::string>{"/home/p/a/.git", "/home/p/b/.git"}));
  EXPECT_EQ(read_nested_repositories(repo->keys(), folder()), state->nested.copy());
  EXPECT_TRUE(poked()) << "a new backup asks for a full walk";

  struct Case {
    std::string name;
    std::vector<std::string> found;
    bool written, poked;
  } const cases[] = {
      {"the same in another order", {"/home/p/b/.git", "/home/p/a/.git"}, false, false},
      {"one fewer", {"/home/p/b/.git"}, true, false},
      {"one new", {"/home/p/b/.git", "/home/p/c/.git"}, true, true},
      {"none", {}, true, false},
  };
  for (const Case& c : cases) {
    fs::remove(note_file);
    update_nested_repositories(*state, c.found);
    EXPECT_EQ(fs::exists(note_file), c.written) << c.name;
    EXPECT_EQ(poked(), c.poked) << c.name;
    std::vector<std::string> sorted = c.found;
    std::ranges::sort(sorted);
    EXPECT_EQ(state->nested.copy(), sorted) << c.name;
  }
}

TEST_F(SkipTally, KeptOutItemsAreLoggedWithTheirPathsHashed) {
  log_kept_out(*state, {});
  EXPECT_EQ(log().find("kept out"), std::string::npos);
  EXPECT_TRUE(activity::recent(folder(), repo->keys(), 0, 10).empty());

  log_kept_out(*state, {{"/home/p/My Projects/cache dir", "cache", 3, 40}});
  const std::string text = log();
  EXPECT_NE(text.find("kept out path:"), std::string::npos) << text;
  EXPECT_NE(text.find(": cache"), std::string::npos) << text;
  EXPECT_EQ(text.find("My Projects"), std::string::npos) << text;
  const auto entries = activity::recent(folder(), repo->keys(), 0, 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "kept_out");
  EXPECT_EQ(entries[0].kept_out.size(), 1u);
}

}  // namespace
}  // namespace ferrolune::daemon
