// The skip tallies over real folders: the full tally replaces the stored
// groups, dates the summary and notices backups inside the left-out
// folders, on its own thread and one at a time; a stop writes nothing; a
// tally of new skips adds into the stored groups and keeps their date; and
// which tally a pass starts: the full one at most once per 28 days.
#include "agent/run/skip_tallies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "agent/run/worker.h"
#include "agent/shared/agent_notes.h"
#include "agent/state/skip_tally.h"
#include "core/records/path_text.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/agent/state/skip_groups.h"
#include "tests/support/eventually.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using testing::group;
using testing::shown;

size_t count_of(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A tally of new skips of items kept out alone.
NewSkipsJob kept_out(std::vector<backup::KeptOut> items) {
  NewSkipsJob job;
  job.kept_out = std::move(items);
  return job;
}

class SkipTallies : public testing::AgentFixture {
 protected:
  SkipTallies() {
    put("proj/node_modules/a.js", 10);
    put("proj/node_modules/b.js", 20);
    put("proj/node_modules/lib/.git/HEAD", 7);  // another backup's working copy
    put("cache/blob", 5);
  }
  fs::path home() const { return dir / "home"; }
  void put(const std::string& name, size_t bytes) {
    fs::create_directories((home() / name).parent_path());
    std::ofstream(home() / name) << std::string(bytes, 'x');
  }
  excludes::Skips skips() const {
    excludes::Skips s;
    s.folders.push_back({home() / "proj/node_modules", "dependencies", true});
    s.folders.push_back({home() / "cache", "a cache", false});
    return s;
  }
  std::vector<excludes::SkipGroup> stored() const {
    return read_skip_groups(repo->keys(), repo->state_folder());
  }
  uint64_t as_of() const {
    return state->skipped_summary.copy().value_or(records::SkippedSummary{}).as_of.value_or(0);
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : activity::recent(repo->state_folder(), repo->keys(), 0, 50)) {
      out.push_back(e.kind);
    }
    return out;
  }
  bool poked() {
    MutexLock lock(state->poke.mutex);
    return std::exchange(state->poke.poked, false);
  }
};

TEST_F(SkipTallies, AFullTallyReplacesTheGroupsAndNoticesBackupsInside) {
  write_skip_groups(repo->keys(), repo->state_folder(), {group("old", 9, 0, 0)});
  const uint64_t now = clock.unix_seconds();
  state->skip_counting = true;
  const std::string cache = records::path_text(home() / "cache");
  ASSERT_TRUE(start_full_skip_tally(state, {skips(), {{cache, "a cache", 1, 999}}}));
  ASSERT_TRUE(ferrolune::testing::eventually([&] { return !state->skip_counting; }));

  EXPECT_EQ(shown(stored()), "dependencies:1/2/30 a cache:1/1/5 ");
  const records::SkippedSummary summary = state->skipped_summary.copy().value();
  EXPECT_EQ(summary.folders, 2u);
  EXPECT_EQ(summary.files, 3u);
  EXPECT_EQ(summary.bytes, 35u);
  EXPECT_EQ(as_of(), now);
  EXPECT_EQ(read_time_note(repo->state_folder(), note::kLastTally), now);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"kept_out", "skipped"}));
  EXPECT_EQ(count_of(log(), " kept out "), 1u);

  const std::string inside = records::path_text(home() / "proj/node_modules/lib/.git");
  EXPECT_EQ(state->nested.copy(), std::vector<std::string>{inside});
  EXPECT_EQ(read_nested_repositories(repo->keys(), repo->state_folder()), state->nested.copy());
  EXPECT_TRUE(poked()) << "a backup found inside asks for a full walk";

  // The same again, with nothing to report: no kept-out line, no new walk.
  clock.advance(std::chrono::hours(1));
  state->skip_counting = true;
  full_skip_tally(*state, {skips(), {}});
  EXPECT_EQ(as_of(), now + 3600);
  EXPECT_EQ(count_of(log(), " kept out "), 1u);
  EXPECT_FALSE(poked());
  EXPECT_FALSE(state->skip_counting);
}

TEST_F(SkipTallies, AStoppedTallyWritesNothingAndLetsTheNextOneStart) {
  state->backup_control->stop();
  state->skip_counting = true;
  const size_t posts_before = posts();
  full_skip_tally(*state, {skips(), {{"/x", "a cache", 1, 1}}});
  EXPECT_FALSE(state->skip_counting);
  EXPECT_GT(posts(), posts_before);
  EXPECT_FALSE(fs::exists(repo->state_folder() / note::kSkipped));
  EXPECT_EQ(read_time_note(repo->state_folder(), note::kLastTally), 0u);
  EXPECT_FALSE(state->skipped_summary.copy());
  EXPECT_TRUE(kinds().empty());

  tally_new_skips(*state, kept_out({{records::path_text(home() / "cache"), "a cache", 1, 1}}));
  EXPECT_FALSE(fs::exists(repo->state_folder() / note::kSkipped));
  EXPECT_EQ(count_of(log(), " kept out "), 0u);
}

TEST_F(SkipTallies, NewSkipsAddIntoTheStoredGroupAndKeepItsDate) {
  replace_skip_groups(*state, {group("a cache", 1, 4, 100)},
                      1'650'000'000);
  put("more/cache/x", 3);
  put("more/cache/y", 4);
  tally_new_skips(
      *state, kept_out({{records::path_text(home() / "more/cache"), "a cache", 1, 1},
                        {records::path_text(home() / "proj/node_modules"), "dependencies", 9, 9}}));
  EXPECT_EQ(shown(stored()), "a cache:2/6/107 dependencies:1/3/37 ");
  EXPECT_EQ(as_of(), 1'650'000'000u);
  EXPECT_EQ(count_of(log(), " kept out "), 2u);
  // Measured on disk, not as the pass knew them.
  const auto entries = activity::recent(repo->state_folder(), repo->keys(), 0, 5);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].kept_out.at(0).bytes, 7u);
}

// A folder a pass newly left out (never backed up, so not reported as kept
// out) joins the stored groups once, however many passes met it before its
// count came in.
TEST_F(SkipTallies, AFolderNewlyLeftOutIsCountedOnceAndNotReported) {
  replace_skip_groups(*state, {group("a cache", 1, 4, 100)}, 1'650'000'000);
  const fs::path modules = home() / "proj/node_modules";
  NewSkipsJob job;
  job.left_out = {{modules, "dependencies", false}};
  job.passed_over.insert(modules / "lib");
  tally_new_skips(*state, job);
  tally_new_skips(*state, job);
  EXPECT_EQ(shown(stored()), "a cache:1/4/100 dependencies:1/2/30 ");
  EXPECT_EQ(stored().at(1).counted, std::vector<std::string>{records::path_text(modules)});
  EXPECT_EQ(state->skipped_summary.copy().value().folders, 2u);
  EXPECT_EQ(as_of(), 1'650'000'000u);
  EXPECT_EQ(count_of(log(), " kept out "), 0u);
}

// Which tally a pass that saved starts, as a table: the full tally only
// after a full walk, when 28 days have passed (or the last one's date is
// wrong, or the stored groups can't tell a new folder from a counted one)
// and no full tally runs; the items kept out go with it, or else to a tally
// of their own, with the folders left out that no group counts yet.
TEST_F(SkipTallies, APassStartsTheFullTallyAtMostOnceIn28DaysAndOneAtATime) {
  const uint64_t now = clock.unix_seconds();
  // What the stored groups hold of the pass's node_modules.
  enum class Deps { None, Counted, Unlisted };
  struct Case {
    std::string name;
    uint64_t last_tally;
    bool full_walk;
    bool counting;
    bool rules_changed_since_tally;
    bool known;
    Deps deps;
    bool full_started;
    size_t reported;
    size_t new_skips;
    size_t left_out;
  };
  const uint64_t yesterday = now - 86'400;
  const Case cases[] = {
      {"never tallied, full walk", 0, true, false, false, false, Deps::None, true, 1, 0, 0},
      {"tallied yesterday, full walk", yesterday, true, false, false, false, Deps::None, false, 0, 1, 1},
      {"28 days on, full walk", now - kFullTallyEvery, true, false, false, false, Deps::None, true, 1, 0, 0},
      {"28 days on, changes only", now - kFullTallyEvery, false, false, false, false, Deps::None, false, 0, 1, 1},
      {"a date in the future", now + 60, true, false, false, false, Deps::None, true, 1, 0, 0},
      {"a full tally running", 0, true, true, false, false, Deps::None, false, 0, 0, 0},
      {"new rules since the tally", 0, true, false, true, false, Deps::None, true, 0, 0, 0},
      {"an item the tally knows", yesterday, false, false, false, true, Deps::None, false, 0, 0, 1},
      {"a folder counted already", yesterday, false, false, false, false, Deps::Counted, false, 0, 1, 0},
      {"a group stored unlisted, changes only", yesterday, false, false, false, false, Deps::Unlisted, false, 0, 1, 0},
      {"a group stored unlisted, full walk", yesterday, true, false, false, false, Deps::Unlisted, true, 1, 0, 0},
  };
  const std::string item = records::path_text(home() / "cache");
  config::Config settings;
  settings.included = {home() / "cache/keep"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_time_note(repo->state_folder(), note::kLastTally, c.last_tally);
    excludes::SkipGroup known = group("a cache", 0, 0, 0);
    if (c.known) known.known = {item};
    std::vector<excludes::SkipGroup> stored_groups{known};
    if (c.deps != Deps::None) {
      excludes::SkipGroup deps = group("dependencies", 1, 2, 30);
      if (c.deps == Deps::Counted) deps.counted = {records::path_text(home() / "proj/node_modules")};
      stored_groups.push_back(deps);
    }
    write_skip_groups(repo->keys(), repo->state_folder(), stored_groups);
    auto progress = std::make_shared<backup::Progress>();
    progress->kept_out_list.set({{item, "a cache", 1, 5}});
    progress->skip_tally.set(skips());
    state->progress.replace(progress);
    state->skip_counting = c.counting;

    std::optional<FullTallyJob> full;
    std::optional<NewSkipsJob> new_skips;
    WorkerSeams seams;
    seams.full_tally = [&](std::shared_ptr<AgentState>, FullTallyJob job) {
      full = std::move(job);
      return true;
    };
    seams.tally_new_skips = [&](std::shared_ptr<AgentState>, NewSkipsJob job) {
      new_skips = std::move(job);
      return true;
    };
    Turn turn;
    if (!c.full_walk) turn.changes = backup::ChangedSet{};
    turn.rules_changed = c.rules_changed_since_tally;
    turn.previous_rules = c.rules_changed_since_tally ? "earlier" : "";
    tally_after_pass(*state, turn, settings, seams);

    EXPECT_EQ(full.has_value(), c.full_started);
    EXPECT_EQ(state->skip_counting.load(), c.counting || c.full_started);
    if (full) {
      EXPECT_EQ(full->report.size(), c.reported);
      EXPECT_EQ(full->skips.folders.size(), 2u) << "the pass's skips go to the tally";
      EXPECT_TRUE(full->skips.passed_over.contains(home() / "cache/keep"));
      EXPECT_TRUE(progress->skip_tally.copy().folders.empty());
    }
    EXPECT_EQ(new_skips ? new_skips->kept_out.size() : 0, c.new_skips);
    EXPECT_EQ(new_skips ? new_skips->left_out.size() : 0, c.left_out);
    if (new_skips) {
      EXPECT_TRUE(new_skips->passed_over.contains(home() / "cache/keep"));
    }
  }
}

TEST_F(SkipTallies, AThreadThatCantStartLeavesNoTallyCounting) {
  auto progress = std::make_shared<backup::Progress>();
  progress->skip_tally.set(skips());
  state->progress.replace(progress);
  WorkerSeams seams;
  seams.full_tally = [](std::shared_ptr<AgentState>, FullTallyJob) { return false; };
  EXPECT_THROW(tally_after_pass(*state, Turn{}, config::Config{}, seams), std::runtime_error);
  EXPECT_FALSE(state->skip_counting);
}

}  // namespace
}  // namespace ferrolune::daemon
