// The worker's turns on the test's thread, over a real backup in a folder
// store and a real change watcher, with every wait replaced by a step of the
// test on a clock that moves only when told: the first pass walks
// everything and later ones what changed; a store that refuses writes shows
// the failure, is tried again after 300 s and the changes it missed reach
// the pass that works; rules that can't be built end the pass with its
// start cleared; seven passes back to back, then a wait for credit; a wake
// with nothing new runs no pass, nor do changes the passes make themselves
// in a backup folder among the protected ones; changes gather for 30 s;
// past the watch limit, and with no watcher at all, every pass walks
// everything and looks come every three minutes; a pass with problems and no new snapshot is dated when it ran;
// choices taken back reach the next pass once, and a local snapshot that
// failed isn't tried again; a day of passes leaves no name in the log.
#include "agent/run/worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <set>
#include <thread>

#include "agent/shared/agent_notes.h"
#include "agent/state/status_reply.h"
#include "core/backup/fallbacks.h"
#include "core/backup/pass.h"
#include "base/error_kinds.h"
#include "core/state/activity.h"
#include "core/state/quiet_hours.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/faulty_store.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct WaitSeen {
  Wait what;
  nanoseconds time;
  bool operator==(const WaitSeen&) const = default;
};

class WorkerTest : public testing::AgentFixture {
 protected:
  WorkerTest() {
    // The same backup, reached through a store that can be told to refuse.
    state.reset();
    repo.reset();
    faulty = std::make_shared<ferrolune::testing::FaultyStore>(
        store::local::open(dir / "store", false));
    auto opened = repo::Repo::open(faulty, ferrolune::testing::copy_of(keys), dir / "state", clock);
    if (!opened) ADD_FAILURE() << opened.error().full();
    repo = *opened;
    state = make_agent_state(parts());
    fs::create_directories(docs());
    settings.store = config::LocalStore{dir / "store", false};
    settings.host = "test";
    settings.sources = {docs()};
    settings.only_sources = true;
  }

  fs::path docs() const { return dir / "home/docs"; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(docs() / name) << text;
  }

  // Runs the loop until the script runs out: each wait runs the next step,
  // after the clock moved by what the step says.
  struct Step {
    nanoseconds advance;
    std::function<void()> act;
  };
  void run(std::deque<Step> script) {
    WorkerSeams seams = default_seams();
    if (run_pass) seams.run_pass = run_pass;
    if (free_bytes) seams.free_bytes = free_bytes;
    seams.read_power = [this](AgentState&) { ++power_reads; };
    // The tallies' own tests measure; here only that a pass starts them.
    seams.full_tally = [this](std::shared_ptr<AgentState> s, FullTallyJob) {
      s->skip_counting = false;
      ++full_tallies;
      return true;
    };
    seams.tally_new_skips = [](std::shared_ptr<AgentState>, NewSkipsJob) { return true; };
    seams.load_settings = [this](AgentState&) -> Result<config::Config> { return settings; };
    if (most_watches) {
      // The watcher's own cap stands in for the system's watch limit.
      seams.watch = [this](AgentState& s, const std::vector<fs::path>& roots,
                           std::vector<fs::path> ignored) {
        watch::Options options;
        options.state_folder = s.state_folder();
        options.ignored = std::move(ignored);
        options.clock = &s.clock;
        options.most_watches = *most_watches;
        return std::shared_ptr<watch::Watcher>(watch::Watcher::make(roots, std::nullopt, options));
      };
    }
    // No inotify instance left: no watcher can be made while that holds.
    seams.watch = [this, make = seams.watch](AgentState& s, const std::vector<fs::path>& roots,
                                             std::vector<fs::path> ignored) {
      return no_instances ? nullptr : make(s, roots, std::move(ignored));
    };
    seams.wait = [&](Wait what, nanoseconds time) {
      expected.push_back({what, state->next_pass.copy()});
      // Changes gathering: time passes, the script goes on at the next wait.
      if (what == Wait::Latency) {
        gathered.push_back(time);
        clock.advance(time);
        return;
      }
      waits.push_back({what, time});
      if (script.empty()) {
        state->backup_control->stop();
        return;
      }
      Step step = std::move(script.front());
      script.pop_front();
      clock.advance(step.advance);
      if (step.act) step.act();
    };
    worker_loop(*state, settings, seams);
  }
  void poke() { poke_worker(*state, false); }

  std::vector<repo::Snapshot> snapshots() {
    auto list = repo->snapshots(false);
    EXPECT_TRUE(list) << list.error().full();
    return list ? *list : std::vector<repo::Snapshot>{};
  }
  bool holds(const repo::Snapshot& snapshot, const std::string& name) {
    auto tree = repo->load_tree(snapshot.roots.at(0).tree);
    return tree && tree->find(name) != nullptr;
  }
  std::vector<activity::Entry> entries() {
    return activity::recent(repo->state_folder(), repo->keys(), 0, 100);
  }

  config::Config settings;
  std::optional<size_t> most_watches;
  bool no_instances = false;
  decltype(WorkerSeams::run_pass) run_pass;
  decltype(WorkerSeams::free_bytes) free_bytes;
  int power_reads = 0;
  int full_tallies = 0;
  std::shared_ptr<ferrolune::testing::FaultyStore> faulty;
  std::vector<WaitSeen> waits;     // every wait but the gathering of changes
  std::vector<nanoseconds> gathered;  // how long changes gathered each time
  // At every wait, what the status is told of the next pass.
  std::vector<std::pair<Wait, NextPass>> expected;
};

TEST_F(WorkerTest, FirstPassWalksEverythingThenOnlyWhatChanged) {
  write("a.txt", "first");
  write_time_note(repo->state_folder(), note::kLastFullWalk, 0);
  const uint64_t started = clock.unix_seconds();
  run({{60s, [&] {
          write("b.txt", "second");
          poke();
        }}});

  std::vector<repo::Snapshot> list = snapshots();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(holds(list[0], "a.txt"));
  EXPECT_TRUE(holds(list[1], "b.txt"));
  EXPECT_EQ(state->progress.current()->files_read, 1u);  // only the change was read
  EXPECT_EQ(read_time_note(repo->state_folder(), note::kLastFullWalk), started);
  EXPECT_FALSE(read_private_note(repo->state_folder(), note::kRules).empty());
  EXPECT_EQ(read_last_good(repo->state_folder())->time, list[1].time_unix);
  StatusGroup s = state->status.copy();
  EXPECT_EQ(s.state, kIdle);
  EXPECT_EQ(s.latest_seq, list[1].seq);
  EXPECT_FALSE(state->pass_started.copy());
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0], (WaitSeen{Wait::Work, 3600s}));

  std::vector<activity::Entry> done = entries();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(full_tallies, 1) << "the first full walk counts what it left out";
  EXPECT_TRUE(done[1].full);
  EXPECT_FALSE(done[0].full);
  EXPECT_NE(log().find(" pass saved snapshot 1: 1 files read"), std::string::npos) << log();
  EXPECT_EQ(log().find(docs().string()), std::string::npos) << log();
}

TEST_F(WorkerTest, ARefusingStoreIsRetriedAfter300sAndTheMissedChangesReachTheNextPass) {
  write("a.txt", "first");
  run({{60s,
        [&] {
          faulty->answer(ferrolune::testing::Op::Put, 403);
          write("c.txt", "while refused");
          poke();
        }},
       {300s,
        [&] {
          // The failure shows while storage refuses, and the changes it left
          // wait for the retry, which comes now.
          StatusGroup s = state->status.copy();
          ASSERT_TRUE(s.last_error);
          EXPECT_EQ(s.state, kIdle);
          const uint64_t now = clock.unix_seconds();
          EXPECT_EQ(state->next_pass.copy(), (NextPass{now, NextPassWhy::Retry, 1}));
          const records::ChangesShown shown = status_record(*state).changes;
          EXPECT_EQ(shown.folders, 1u);
          EXPECT_EQ(shown.next_pass, now);
          EXPECT_EQ(shown.note, "Changes are waiting. Ferrolune tries again now.");
          std::vector<activity::Entry> done = entries();
          ASSERT_FALSE(done.empty());
          EXPECT_EQ(done[0].kind, "failed");
          EXPECT_EQ(done[0].note, s.last_error);
          faulty->clear();
        }}});

  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(waits[1], (WaitSeen{Wait::Work, 300s}));  // the retry, not an hour
  EXPECT_EQ(waits[2], (WaitSeen{Wait::Work, 3600s}));
  std::vector<repo::Snapshot> list = snapshots();
  ASSERT_EQ(list.size(), 2u);
  // The retry was woken by no change of its own: it covered the ones the
  // failed pass missed.
  EXPECT_TRUE(holds(list[1], "c.txt"));
  EXPECT_FALSE(state->status.copy().last_error);
  EXPECT_NE(log().find(" failed "), std::string::npos) << log();
  EXPECT_EQ(state->next_pass.copy(), NextPass{}) << "nothing waits once the retry worked";
}

TEST_F(WorkerTest, APassAskedForThatStorageRefusedIsRetriedWithNoChangeToCover) {
  write("a.txt", "first");
  run({{60s,
        [&] {
          faulty->answer(ferrolune::testing::Op::List, 403);
          poke();  // asked for, with nothing changed
        }},
       {300s,
        [&] {
          ASSERT_TRUE(state->status.copy().last_error);
          faulty->clear();
        }}});

  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(waits[1], (WaitSeen{Wait::Work, 300s}));
  // The retry ran and cleared the failure, with no change and no poke.
  EXPECT_FALSE(state->status.copy().last_error) << log();
  EXPECT_NE(log().find("nothing new since snapshot 1"), std::string::npos) << log();
}

TEST_F(WorkerTest, AnUpkeepFailureFromRefusedKeysGoesWithThePassThatWorks) {
  write("a.txt", "first");
  run({{60s,
        [&] {
          faulty->answer(ferrolune::testing::Op::List, 403);
          write_time_note(repo->state_folder(), note::kLastPrune, 0);  // the prune is due
          poke();
        }},
       {300s,
        [&] {
          StatusGroup s = state->status.copy();
          ASSERT_TRUE(s.upkeep_error) << log();
          EXPECT_TRUE(s.upkeep_stuck);
          faulty->clear();
        }}});

  StatusGroup s = state->status.copy();
  EXPECT_FALSE(s.last_error);
  EXPECT_FALSE(s.upkeep_error) << *s.upkeep_error;
  EXPECT_FALSE(s.upkeep_stuck);
}

TEST_F(WorkerTest, AFullBackupDiskIsTriedAgainOnlyOnceItHasRoomWithinAMinute) {
  write("a.txt", "first");
  bool full = false;
  uint64_t free = 100'000;
  free_bytes = [&](const fs::path&) { return std::optional<uint64_t>(free); };
  run_pass = [&](repo::Repo& r, const backup::BackupConfig& c, control::Control& control,
                 backup::Progress& progress) -> Result<repo::Snapshot> {
    if (full) {
      progress.add(progress.bytes_uploaded, 3'000'000);
      return fail(Error::text("putting a pack")
                      .caused_by(Error::os(ENOSPC, "write", dir / "store/packs/hot/65/x.tmp")));
    }
    return backup::run(r, c, control, progress);
  };
  run({{60s,
        [&] {
          full = true;
          write("b.txt", "while full");
          poke();
        }},
       {60s, [] {}},  // no more room: no pass
       {60s,
        [&] {
          const std::optional<std::string> shown = state->status.copy().last_error;
          ASSERT_TRUE(shown);
          EXPECT_EQ(*shown, "The disk that holds your backup, \"" + (dir / "store").string() +
                                "\", is full, so nothing more is being saved. This pass saved 3 MB "
                                "before it filled up; that stays in the backup and isn't sent "
                                "again. Free up some space on that disk and backups start again "
                                "by themselves. If what filled it is no longer in your folders, "
                                "`ferrolune prune` gives back what the passes that failed left.");
          EXPECT_EQ(entries().at(0).note, shown);
          full = false;
          free += 50'000'000;
        }}});

  ASSERT_EQ(waits.size(), 4u);
  EXPECT_EQ(waits[1], (WaitSeen{Wait::Work, 60s}));
  EXPECT_EQ(waits[2], (WaitSeen{Wait::Room, 60s}));
  EXPECT_EQ(waits[3], (WaitSeen{Wait::Work, 3600s}));
  std::vector<repo::Snapshot> list = snapshots();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(holds(list[1], "b.txt"));
  EXPECT_FALSE(state->status.copy().last_error);
}

// The backup's own writes, in a folder among the protected ones, are never
// gathered: they would start a pass of their own, and show as changes
// waiting while none of the person's do.
TEST_F(WorkerTest, ChangesInsideABackupFolderAmongTheProtectedOnesAreNotGathered) {
  write("a.txt", "first");
  fs::create_directories(docs() / "Backups");
  settings.store = config::LocalStore{docs() / "Backups", false};
  uint64_t changed_at = 0;
  run({{60s, [&] {
          std::ofstream(docs() / "Backups/pack") << "the pass's own";
          write("other.txt", "the person's");
          changed_at = clock.unix_seconds();
          // Waits (for real) until the watcher holds the later write: the
          // kernel tells them in order, so the earlier one was passed on.
          std::shared_ptr<watch::Watcher> watcher = state->watcher.copy();
          ASSERT_TRUE(ferrolune::testing::eventually([&] { return watcher->waiting().first != 0; }))
              << "the watcher never saw the write";
          EXPECT_EQ(watcher->waiting().first, 1u) << "only the person's folder waits";
        }}});
  std::vector<repo::Snapshot> list = snapshots();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(holds(list[1], "other.txt"));
  for (const WaitSeen& w : waits) EXPECT_EQ(w, (WaitSeen{Wait::Work, 3600s}));
  // The change gathered for 30 s before its turn took it, and the status was
  // told when that pass would start.
  ASSERT_GE(gathered.size(), 1u);
  EXPECT_EQ(gathered[0], 30s);
  const auto gathering = std::ranges::find(expected, Wait::Latency, &std::pair<Wait, NextPass>::first);
  ASSERT_NE(gathering, expected.end());
  EXPECT_EQ(gathering->second, (NextPass{changed_at + 30, NextPassWhy::Gathering, 0}));
}

TEST_F(WorkerTest, StorageOutOfSpaceWaitsAnHourThenGoesOnOnceItTakesWritesAgain) {
  write("a.txt", "first");
  // The hosted storage's refusal for want of space.
  faulty->fail_nth(ferrolune::testing::Op::Put, 1,
                   Error::of(store::Refused{507, "this backup is out of space"}));
  run({{3600s, [&] {
          EXPECT_EQ(state->status.copy().last_error, "this backup is out of space");
        }}});
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0], (WaitSeen{Wait::Work, 3600s}));
  // The failed first pass was a full walk: the one that works walks all.
  std::vector<repo::Snapshot> list = snapshots();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(holds(list[0], "a.txt"));
  EXPECT_FALSE(state->status.copy().last_error);
}

// While storage refuses writes for payment or space, the worker asks it
// hourly whether it takes them again; a pass someone asks for goes ahead at
// once instead of waiting for that answer.
TEST_F(WorkerTest, APassAskedForWhileStorageIsShutOutRunsAtOnce) {
  write("a.txt", "first");
  faulty->fail_nth(ferrolune::testing::Op::Put, 1,
                   Error::of(store::Refused{507, "this backup is out of space"}));
  faulty->set_ready_to_write(false);
  run({{60s, [&] {
          // The hour's wait is shown as the next try.
          EXPECT_EQ(state->next_pass.copy(),
                    (NextPass{clock.unix_seconds() + 3540, NextPassWhy::Retry, 0}));
          poke();
        }}});
  EXPECT_EQ(snapshots().size(), 1u) << log();
  EXPECT_EQ(faulty->ready_asked(), 0u);
  EXPECT_FALSE(state->status.copy().last_error);
}

// Passes that fail one after another (storage away, asked for again and
// again) spend no credit: each waits only for its retry, and once storage
// is back the passes that save still have all their credit.
TEST_F(WorkerTest, FailedPassesSpendNoCreditAndWaitOnlyForTheirRetry) {
  write("a.txt", "0");
  std::deque<Step> script;
  for (int i = 1; i <= 7; ++i) {
    script.push_back({0s, [this, i] {
                        if (i == 1) faulty->answer(ferrolune::testing::Op::Put, 403);
                        write("a.txt", std::to_string(i));
                        poke();
                      }});
  }
  const uint64_t now = clock.unix_seconds();
  run(std::move(script));
  ASSERT_GE(expected.size(), 8u);
  for (size_t i = 1; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i], std::make_pair(Wait::Work, NextPass{now + 300, NextPassWhy::Retry, 1}));
  }
  EXPECT_EQ(std::ranges::count(waits, Wait::Credit, &WaitSeen::what), 0);
}

TEST_F(WorkerTest, RulesThatCantBeBuiltFailThePassAndClearItsStart) {
  write("a.txt", "first");
  // Without a home folder the exclusion rules can't be built.
  state = make_agent_state([&] {
    AgentParts p = parts();
    p.home = std::nullopt;
    return p;
  }());
  run({});
  EXPECT_FALSE(state->pass_started.copy());
  StatusGroup s = state->status.copy();
  EXPECT_EQ(s.last_error, std::string(config::kNoHome));
  EXPECT_EQ(s.state, kIdle);
  EXPECT_TRUE(snapshots().empty());
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0], (WaitSeen{Wait::Work, 300s}));
}

TEST_F(WorkerTest, SevenPassesBackToBackThenAWaitForCreditShownAsTheNextPass) {
  write("a.txt", "0");
  std::deque<Step> script;
  for (int i = 1; i <= 7; ++i) {
    script.push_back({0s, [this, i] {
                        write("a.txt", std::to_string(i));
                        poke();
                      }});
  }
  const uint64_t now = clock.unix_seconds();
  run(std::move(script));
  std::vector<Wait> kinds;
  for (const WaitSeen& w : waits) kinds.push_back(w.what);
  const std::vector<Wait> want = {Wait::Work, Wait::Work, Wait::Work, Wait::Work, Wait::Work,
                                  Wait::Work, Wait::Credit, Wait::Work};
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(waits[6].time, 300s);
  // The credit wait is shown as the next pass, then no more.
  EXPECT_EQ(expected[6], std::make_pair(Wait::Credit, NextPass{now + 300, NextPassWhy::Credit, 0}));
  EXPECT_EQ(expected[7], std::make_pair(Wait::Work, NextPass{}));
  EXPECT_EQ(state->next_pass.copy(), NextPass{});
  EXPECT_EQ(snapshots().size(), 7u);
}

TEST_F(WorkerTest, PowerIsReadAgainAtEveryTurnOnceItIsWatched) {
  write("a.txt", "first");
  run({{60s, nullptr}, {60s, nullptr}});
  EXPECT_EQ(power_reads, 0);
  state = make_agent_state(parts());
  state->power_watched = true;
  waits.clear();
  run({{60s, nullptr}, {60s, nullptr}});
  EXPECT_EQ(power_reads, 3);
}

TEST_F(WorkerTest, AWakeWithNothingNewRunsNoPassAndSpendsNoCredit) {
  write("a.txt", "first");
  std::deque<Step> script;
  for (int i = 0; i < 8; ++i) script.push_back({3600s, nullptr});  // time-outs alone
  run(std::move(script));
  EXPECT_EQ(snapshots().size(), 1u);
  for (const WaitSeen& w : waits) EXPECT_EQ(w, (WaitSeen{Wait::Work, 3600s}));
}

// Past the watch limit (here one watch, the root's) nothing tells of
// changes in the folders below: every pass walks everything, the worker
// looks by itself three minutes after the last walk, and a look that finds
// nothing new spends no credit, however many come.
TEST_F(WorkerTest, PastTheWatchLimitEveryPassWalksEverythingAndLooksComeWithinMinutes) {
  most_watches = 1;
  fs::create_directories(docs() / "deep");
  write("deep/x.txt", "first");
  std::deque<Step> script = {
      {180s, [&] { write("deep/x.txt", "second, told by no one"); }},
      {60s,
       [&] {
         // Asked for, without the full flag: the pass still walks everything.
         write("deep/x.txt", "third, longer still");
         poke();
       }},
  };
  for (int i = 0; i < 8; ++i) script.push_back({180s, nullptr});
  run(std::move(script));

  ASSERT_EQ(snapshots().size(), 3u) << log();
  EXPECT_NE(log().find(" pass saved snapshot 2: 1 files read"), std::string::npos) << log();
  EXPECT_NE(log().find(" pass saved snapshot 3: 1 files read"), std::string::npos) << log();
  for (const activity::Entry& e : entries()) EXPECT_TRUE(e.full);
  // Each wait ends by the next look; none waits for credit.
  ASSERT_EQ(waits.size(), 11u);
  for (const WaitSeen& w : waits) EXPECT_EQ(w, (WaitSeen{Wait::Work, 180s}));
  // The status says why in words of its own, not as a look owed an hour on.
  EXPECT_EQ(state->walk_owed, 0u);
  const records::StatusReply shown = status_record(*state);
  ASSERT_TRUE(shown.watch);
  EXPECT_TRUE(shown.watch->unwatched);
  EXPECT_EQ(shown.watch->watched, 1u);
  EXPECT_TRUE(shown.watch->note);
  EXPECT_FALSE(shown.changes.walk_owed);
}

// With no watcher at all (the user's inotify instances used up) nothing is
// watched: every pass walks everything, the worker looks by itself three
// minutes after the last walk, a look that finds nothing new spends no
// credit, and the status says why. Each turn tries for a watcher again;
// once one is made, the pass then walks everything (what changed before it
// went unseen) and the passes after it only what changed.
TEST_F(WorkerTest, WithNoWatcherLooksComeWithinMinutesUntilOneCanBeMade) {
  no_instances = true;
  write("a.txt", "first");
  std::optional<records::StatusReply> shown;
  std::deque<Step> script = {{180s, [&] { write("a.txt", "second, told by no one"); }}};
  for (int i = 0; i < 20; ++i) script.push_back({180s, nullptr});
  script.push_back({180s, [&] {
                      shown = status_record(*state);
                      // Other programs gave instances back.
                      no_instances = false;
                      write("b.txt", "made before the watcher");
                    }});
  script.push_back({60s, [&] {
                      write("c.txt", "told by the watcher");
                      poke();
                    }});
  run(std::move(script));

  ASSERT_EQ(snapshots().size(), 4u) << log();
  EXPECT_NE(log().find(" pass saved snapshot 2: 1 files read"), std::string::npos) << log();
  EXPECT_NE(log().find(" pass saved snapshot 3: 1 files read"), std::string::npos) << log();
  EXPECT_NE(log().find(" pass saved snapshot 4: 1 files read"), std::string::npos) << log();
  std::vector<activity::Entry> done = entries();
  ASSERT_FALSE(done.empty());
  EXPECT_FALSE(done.front().full) << "once watched, a pass walks only what changed";
  for (size_t i = 1; i < done.size(); ++i) EXPECT_TRUE(done[i].full);
  // Each wait without a watcher ends by the next look; the twenty looks
  // that found nothing spent no credit, so the passes once watched don't
  // wait for it.
  ASSERT_EQ(waits.size(), 24u);
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(waits[i], (WaitSeen{Wait::Work, 180s})) << i;
  EXPECT_EQ(waits[22], (WaitSeen{Wait::Work, 3600s}));
  EXPECT_EQ(waits[23], (WaitSeen{Wait::Work, 3600s}));

  ASSERT_TRUE(shown && shown->watch);
  EXPECT_TRUE(shown->watch->unwatched);
  EXPECT_EQ(shown->watch->watched, 0u);
  ASSERT_TRUE(shown->watch->note);
  EXPECT_EQ(shown->watch->note->find("Ferrolune can't watch any of your folders for changes"), 0u)
      << *shown->watch->note;
  const records::StatusReply now = status_record(*state);
  ASSERT_TRUE(now.watch);
  EXPECT_FALSE(now.watch->unwatched);
  EXPECT_FALSE(now.watch->note);
}

TEST_F(WorkerTest, APassWithProblemsAndNoNewSnapshotIsDatedWhenItRan) {
  write("a.txt", "first");
  bool troubled = false;
  // The second pass finds nothing new but meets a problem, and gives back
  // the previous snapshot as storage holds it, dated when it was saved.
  run_pass = [&](repo::Repo& r, const backup::BackupConfig& c, control::Control& control,
                 backup::Progress& progress) -> Result<repo::Snapshot> {
    auto result = backup::run(r, c, control, progress);
    if (!troubled || !result) return result;
    progress.problem((docs() / "a.txt").string(), "it kept changing");
    return snapshots().at(0);
  };
  run({{7200s, [&] {
          troubled = true;
          poke();
        }}});
  std::vector<repo::Snapshot> list = snapshots();
  ASSERT_EQ(list.size(), 1u);
  std::vector<activity::Entry> done = entries();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].time, list[0].time_unix);
  EXPECT_EQ(done[0].time, clock.unix_seconds());
  ASSERT_EQ(done[0].problems.size(), 1u);
  // It stored data again, though no new snapshot came of it.
  EXPECT_NE(log().find(" pass stored again for snapshot 1"), std::string::npos) << log();
  EXPECT_NE(log().find(" problem path:"), std::string::npos) << log();
  EXPECT_EQ(log().find(docs().string()), std::string::npos) << log();
}

// "Last backup" is when the backup last caught up with the files: a pass
// that saved a snapshot, or one that found everything as saved. A pass that
// kept the older copy of a file that kept changing, and so stood by the
// snapshot before, leaves it where it was, in the status and in the note
// read at the next start.
TEST_F(WorkerTest, APassThatKeptOnlyOlderCopiesOfChangingFilesIsNoLaterBackup) {
  write("a.txt", "first");
  enum class Pass { kReal, kKeptChanging, kNothingNew, kSavedChanging } kind = Pass::kReal;
  run_pass = [&](repo::Repo& r, const backup::BackupConfig& c, control::Control& control,
                 backup::Progress& progress) -> Result<repo::Snapshot> {
    const std::string path = (docs() / "a.txt").string();
    if (kind == Pass::kReal || kind == Pass::kSavedChanging) {
      Result<repo::Snapshot> done = backup::run(r, c, control, progress);
      if (kind == Pass::kSavedChanging) progress.changing(path, std::string(backup::kChangingKept));
      return done;
    }
    // As a pass that stands by the snapshot before gives it: dated now.
    repo::Snapshot stood = snapshots().back();
    stood.time_unix = clock.unix_seconds();
    if (kind == Pass::kKeptChanging) progress.changing(path, std::string(backup::kChangingKept));
    return stood;
  };
  const auto last_success = [&] { return state->status.copy().last_success.value_or(0); };
  const auto last_good = [&] { return read_last_good(repo->state_folder())->time; };
  uint64_t saved = 0, asked = 0;
  struct Case {
    std::string_view what;
    Pass kind;
    bool caught_up;
  } cases[] = {
      {"kept the older copy of a file that kept changing", Pass::kKeptChanging, false},
      {"found nothing new", Pass::kNothingNew, true},
      {"saved a snapshot, though a file kept changing", Pass::kSavedChanging, true},
  };
  std::deque<Step> script;
  for (const Case& c : cases) {
    script.push_back({7200s, [&] {
                        saved = last_success();
                        kind = c.kind;
                        asked = clock.unix_seconds();
                        if (kind == Pass::kSavedChanging) write("a.txt", "second");
                        poke();
                      }});
    script.push_back({60s, [&] {
                        EXPECT_EQ(last_success(), c.caught_up ? asked : saved) << c.what;
                        EXPECT_EQ(last_good(), last_success()) << c.what;
                      }});
  }
  run(std::move(script));
  EXPECT_EQ(snapshots().size(), 2u);
}

// What each pass is handed beyond the settings: the choices taken back
// since the pass before, once, and whether local snapshots may still be
// tried after one failed.
TEST_F(WorkerTest, ChoicesTakenBackReachTheNextPassOnceAndAFailedLocalSnapshotIsNotTriedAgain) {
  struct Seen {
    std::vector<fs::path> paths;
    std::set<std::string> reasons;
    bool snapshot_fallback;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  run_pass = [&](repo::Repo& r, const backup::BackupConfig& c, control::Control& control,
                 backup::Progress& progress) {
    seen.push_back({c.honoured_paths, c.honoured_reasons, c.snapshot_fallback});
    if (seen.size() == 1) progress.snapshot_failed = true;
    return backup::run(r, c, control, progress);
  };
  const fs::path kept = dir / "home/kept";
  fs::create_directories(kept);
  settings.included = {kept};
  settings.rules_off = {"cache"};
  auto next = [&](int i, std::function<void()> change) {
    return Step{60s, [this, i, change] {
                  if (change) change();
                  write("a.txt", std::to_string(i));
                  poke();
                }};
  };
  write("a.txt", "0");
  run({next(1, [&] {
         settings.included.clear();
         settings.rules_off.clear();
       }),
       next(2, nullptr)});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Seen{{}, {}, true}));
  EXPECT_EQ(seen[1], (Seen{{kept}, {"cache"}, false}));
  EXPECT_EQ(seen[2], (Seen{{}, {}, false}));
  EXPECT_FALSE(state->snapshots_usable);
}

TEST_F(WorkerTest, ADayOfPassesLeavesNoNameInTheLog) {
  write("Steuererklaerung-2026.pdf", "first");
  std::deque<Step> script;
  for (int hour = 0; hour < 24; ++hour) {
    script.push_back({3600s, [this, hour] {
                        write("brief-an-tante-" + std::to_string(hour) + ".txt", "dear aunt");
                        // A failing hour puts storage's refusal in the log too.
                        if (hour == 5) faulty->answer(ferrolune::testing::Op::Put, 403);
                        if (hour == 7) faulty->clear();
                        poke();
                      }});
  }
  run(std::move(script));

  EXPECT_GE(snapshots().size(), 12u);
  std::string text;
  for (const auto& file : fs::directory_iterator(logs::folder_in(repo->state_folder()))) {
    std::ifstream in(file.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find(" failed "), std::string::npos) << text;
  for (const std::string& clear :
       {std::string("Steuererklaerung"), std::string("brief-an-tante"), docs().string(),
        dir.path().string()}) {
    EXPECT_EQ(text.find(clear), std::string::npos) << clear << " in\n" << text;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
