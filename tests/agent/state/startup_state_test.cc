// What the agent knows at start and keeps up to date after: the clock check
// against storage and the newest snapshot, last-good against the newest
// snapshot, the checks' state, the first backup's fingerprint and note, and
// the record of a finished check.
#include "agent/state/startup_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/shared/agent_notes.h"
#include "core/state/views.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using testing::AgentFixture;

// A fixed time for the tests that pass the time in themselves, so that their limits don't depend
// on the machine's clock or the fixture's.
constexpr uint64_t kNow = 1'700'000'000;

// The skew is this computer's clock less the other time, so a positive one means the computer is
// ahead. A snapshot can only show the clock to be behind, since an old snapshot is normal: kNow -
// (kNow + 121) = -121. Exactly 120 s still passes. Where both are over the limit, storage's 121 is
// given and not the snapshot's -500.
TEST(ClockSkew, StorageOrTheNewestSnapshotMoreThanTwoMinutesOff) {
  struct Case {
    std::string name;
    std::optional<int64_t> offset;
    uint64_t seen;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"storage 121 s off", 121, kNow, 121},
      {"storage 121 s off the other way", -121, kNow, -121},
      {"storage 120 s off", 120, kNow, std::nullopt},
      {"storage's offset wins", 121, kNow + 500, 121},
      {"snapshot 121 s ahead", std::nullopt, kNow + 121, -121},
      {"snapshot 120 s ahead", std::nullopt, kNow + 120, std::nullopt},
      {"snapshot behind", 5, kNow - 100'000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_skew_of(c.offset, c.seen, kNow), c.want) << c.name;
  }
}

class StartupState : public AgentFixture {
 protected:
  // The totals follow from the sequence number: snapshot 4 has 40 files and 4000 bytes, so an
  // expected count tells which snapshot filled the status.
  repo::Snapshot snapshot(uint64_t seq, uint64_t time) {
    repo::Snapshot s;
    s.seq = seq;
    s.time_unix = time;
    s.stats.files = seq * 10;
    s.stats.bytes = seq * 1000;
    return s;
  }
  const fs::path& folder() { return repo->state_folder(); }
};

TEST_F(StartupState, TheSkewOfASnapshotClearsOnceTheClockCatchesUpWithIt) {
  const uint64_t now = clock.unix_seconds();
  // Set beforehand, so that the empty last_error further down shows that recording a good snapshot
  // clears it.
  state->status.update([](StatusGroup& s) { s.last_error = "earlier failure"; });
  record_good_snapshot(*state, snapshot(4, now + 121));
  StatusGroup s = state->status.copy();
  EXPECT_EQ(s.clock_skew, -121);
  EXPECT_EQ(s.last_success, now + 121);
  EXPECT_EQ(s.latest_seq, 4u);
  EXPECT_EQ(s.protected_files, 40u);
  EXPECT_FALSE(s.last_error);

  // This puts the clock at now + 200, 79 s past the snapshot's time, so the same snapshot no
  // longer shows a skew.
  clock.advance(std::chrono::seconds(200));
  record_good_snapshot(*state, snapshot(4, now + 121));
  EXPECT_FALSE(state->status.copy().clock_skew);
  // A new snapshot is dated by its own time again.
  record_good_snapshot(*state, snapshot(5, now + 200 + 500));
  // The clock is at now + 200 and the snapshot at now + 700, which gives -500.
  EXPECT_EQ(state->status.copy().clock_skew, -500);
}

TEST_F(StartupState, LastGoodWinsOnlyWhenNewerThanTheNewestSnapshot) {
  struct Case {
    std::string name;
    uint64_t good_time;
    uint64_t want_success;
    uint64_t want_files;
  };
  const Case cases[] = {
      {"newer", kNow + 60, kNow + 60, 7},
      {"older", kNow - 60, kNow, 30},
  };
  for (const Case& c : cases) {
    // A new state for each case, so that nothing loaded by the case before can pass for this one's
    // result.
    auto fresh = make_agent_state(parts());
    // 7 files here against 30 in snapshot 3: the count shows that the totals come from the same
    // source as the time.
    write_last_good(folder(), {.time = c.good_time, .files = 7, .bytes = 700});
    load_last_success(*fresh, snapshot(3, kNow));
    StatusGroup s = fresh->status.copy();
    EXPECT_EQ(s.last_success, c.want_success) << c.name;
    EXPECT_EQ(s.protected_files, c.want_files) << c.name;
  }
  // The folder still holds the last case's note, the older one, so without a snapshot its kNow -
  // 60 is what counts. Reordering the cases would change the expected value.
  auto without = make_agent_state(parts());
  load_last_success(*without, std::nullopt);
  EXPECT_EQ(without->status.copy().last_success, kNow - 60);
}

TEST_F(StartupState, OnlyAFinishedCheckLeavesAProblemToShow) {
  records::LastCheck unfinished;
  unfinished.time = kNow;
  unfinished.finished = false;
  unfinished.problem = "storage out of reach";
  write_last_check(folder(), unfinished);
  write_time_note(folder(), note::kLastVerified, kNow - 10);
  load_check_state(*state);
  StatusGroup s = state->status.copy();
  EXPECT_EQ(s.last_check, unfinished);
  // The record itself is kept whole, problem included; it just isn't raised as a check problem,
  // because a check that broke off says nothing about the backup.
  EXPECT_FALSE(s.check_problem);
  EXPECT_EQ(s.last_verified, kNow - 10);

  records::LastCheck finished = unfinished;
  finished.finished = true;
  finished.problem = std::string(kCheckProblem);
  write_last_check(folder(), finished);
  // A noted time of 0 stands for none, so last_verified comes back empty and not as a time in
  // 1970.
  write_time_note(folder(), note::kLastVerified, 0);
  load_check_state(*state);
  s = state->status.copy();
  EXPECT_EQ(s.check_problem, std::string(kCheckProblem));
  EXPECT_FALSE(s.last_verified);
}

TEST_F(StartupState, AFinishedCheckIsRecordedByWhatItFound) {
  struct Case {
    std::string name;
    check::CheckReport report;
    bool ok;
    std::optional<std::string_view> problem;
  };
  // The other reports start as copies of this one, so packs_read is 3 in all the cases and only
  // the findings differ.
  check::CheckReport clean;
  clean.packs_read = 3;
  clean.blobs_verified = 40;
  check::CheckReport unreadable = clean;
  unreadable.unreadable = {"pack 1f: out of reach"};
  // Has two kinds of finding at once, to show that the vanished file decides the wording even when
  // something is corrupt too.
  check::CheckReport vanished = clean;
  vanished.vanished = {"index/ab"};
  vanished.corrupt = {"pack 2e"};
  check::CheckReport missing = clean;
  missing.missing_blobs = 1;
  const Case cases[] = {
      {"clean", clean, true, std::nullopt},
      {"only unreadable", unreadable, false, kCheckProblem},
      {"missing blobs", missing, false, kCheckProblem},
      {"vanished and corrupt", vanished, false, kVanishedProblem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = make_agent_state(parts());
    // The cases share one folder. Without this, the time noted by the clean case would still be
    // there for the failed ones, which expect to read 0, the value for a missing note.
    remove_note(folder(), note::kLastVerified);
    remove_note(folder(), note::kVerifyAfter);
    record_check(*fresh, c.report, kNow);
    std::optional<records::LastCheck> noted = read_last_check(folder());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->ok, c.ok);
    EXPECT_TRUE(noted->finished);
    EXPECT_EQ(noted->packs_read, 3u);
    EXPECT_EQ(noted->problem, c.problem ? std::optional<std::string>(*c.problem) : std::nullopt);
    EXPECT_EQ(read_time_note(folder(), note::kLastVerified), c.ok ? kNow : 0);
    // A check that found something is due again an hour later, while a clean one leaves no such
    // time behind.
    EXPECT_EQ(read_time_note(folder(), note::kVerifyAfter), c.ok ? 0 : kNow + 3600);
    StatusGroup s = fresh->status.copy();
    EXPECT_EQ(s.last_check, noted);
    EXPECT_EQ(s.check_problem, noted->problem);
    EXPECT_EQ(s.last_verified, c.ok ? std::optional<uint64_t>(kNow) : std::nullopt);
  }
}

TEST_F(StartupState, TheFirstBackupIsNamedByItsFoldersAndRulesInAnyOrder) {
  auto rules = std::make_unique<excludes::Excludes>("/home/a", std::vector<fs::path>{},
                                                    std::vector<fs::path>{}, std::vector<fs::path>{});
  // The key that the rest is compared with. Order must not matter, but a folder less, a changed
  // name, another exclude rule or another set of keys must each give a different key.
  const Id16 ab = first_backup_key(repo->keys(), {"/home/a", "/home/b"}, *rules);
  EXPECT_EQ(first_backup_key(repo->keys(), {"/home/b", "/home/a"}, *rules), ab);
  EXPECT_NE(first_backup_key(repo->keys(), {"/home/a"}, *rules), ab);
  // The added quote is part of the folder's name and must not get lost when the names are put
  // together for the key.
  EXPECT_NE(first_backup_key(repo->keys(), {"/home/a", "/home/b\""}, *rules), ab);
  auto other_rules = std::make_unique<excludes::Excludes>(
      "/home/a", std::vector<fs::path>{"/home/a/tmp"}, std::vector<fs::path>{},
      std::vector<fs::path>{});
  EXPECT_NE(first_backup_key(repo->keys(), {"/home/a", "/home/b"}, *other_rules), ab);
  keys::Keys other = keys::Keys::generate();
  EXPECT_NE(first_backup_key(other, {"/home/a", "/home/b"}, *rules), ab);
}

TEST_F(StartupState, ANotedFirstBackupGoesOnOnlyForTheSameFoldersAndNoSnapshot) {
  fs::create_directories(dir / "home/docs");
  config::Config config;
  config.sources = {dir / "home/docs"};
  config.only_sources = true;
  auto rules = config::excludes(config, state->home);
  ASSERT_TRUE(rules) << rules.error().full();
  const Id16 of = first_backup_key(repo->keys(), config::roots(config), *rules);

  // Written under the same key that start_first_backup works out from the config, so the progress
  // of 100 out of 900 is taken up again.
  write_first_backup(folder(), {.of = of, .total = 900, .done = 100});
  start_first_backup(*state, config);
  EXPECT_EQ(state->first_backup.copy(), (records::FirstBackup{.of = of, .total = 900, .done = 100}));

  // Another folder: not this first backup; the note stays for the next write.
  config::Config more = config;
  fs::create_directories(dir / "home/music");
  more.sources.push_back(dir / "home/music");
  start_first_backup(*state, more);
  EXPECT_FALSE(state->first_backup.copy());
  EXPECT_TRUE(read_first_backup(folder()));

  // A snapshot on record: the first backup is over and its note goes.
  state->status.update([](StatusGroup& s) { s.last_success = kNow; });
  // The config matches the note again, so only the recorded success can be what ends the first
  // backup here.
  start_first_backup(*state, config);
  EXPECT_FALSE(state->first_backup.copy());
  EXPECT_FALSE(read_first_backup(folder()));
}

TEST_F(StartupState, WaitingListsAreReadBackFromTheirNotes) {
  write_large_files(repo->keys(), folder(), {{"/home/a/big.iso", 5'000'000'000}});
  write_marked(repo->keys(), folder(), {{"/home/a/cache", "it holds a cache mark"}});
  write_unread_files(repo->keys(), folder(), {{"/home/a/locked", "permission denied"}});
  // The lists were written to the folder only, never to the state, so what the state holds
  // afterwards must have been read back from disk.
  load_waiting_lists(*state);
  EXPECT_EQ(state->large_waiting.copy(), (std::vector<PathSize>{{"/home/a/big.iso", 5'000'000'000}}));
  EXPECT_EQ(state->marked_waiting.copy().size(), 1u);
  EXPECT_EQ(state->unreadable.copy(), (std::vector<PathWhy>{{"/home/a/locked", "permission denied"}}));
}

}  // namespace
}  // namespace ferrolune::daemon
