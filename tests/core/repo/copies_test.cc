#include <gtest/gtest.h>

#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::repo {
namespace {

namespace fs = std::filesystem;
using testing::HandleTest;

const std::string kMacA(32, 'a');
const std::string kMacB(32, 'b');
const std::string kMacC(32, 'c');

struct CopiesTest : HandleTest {
  // This state folder as the machine `mac` sees it.
  void open_as(const std::string& mac, const fs::path& folder) {
    repo.reset();
    repo = Repo::open_on(store, testing::copy_of(keys), folder, mac, clock).value();
  }
  // The whole state folder copied onto another machine, opened there.
  void clone_to(const std::string& mac, const fs::path& folder) {
    repo.reset();
    fs::copy(state, folder, fs::copy_options::recursive);
    state = folder;
    open_as(mac, folder);
  }
  Snapshot by_host(uint64_t seq, const std::string& host) const {
    Snapshot s = make(seq);
    s.install.clear();
    s.host = host;
    return s;
  }
};

TEST_F(CopiesTest, ACloneGetsItsOwnIdAndStillOwnsWhatItCameFrom) {
  open_as(kMacA, state);
  const std::string first = repo->computer_id();
  Snapshot before = make(1);
  clone_to(kMacB, dir / "clone");
  ASSERT_NE(repo->computer_id(), first);
  EXPECT_EQ(repo->copied(), (Copied{"cloned", first, clock.unix_seconds(), false}));
  EXPECT_TRUE(repo->is_own(before));
  EXPECT_TRUE(repo->is_own(make(2)));
  EXPECT_FALSE(repo->is_own(make(3, std::string(32, '9'))));

  // Accepted, the copy is no longer shown but its origin stays own.
  ASSERT_TRUE(repo->accept_copy());
  EXPECT_EQ(repo->copied(), std::nullopt);
  EXPECT_TRUE(repo->is_own(before));
  EXPECT_TRUE(parse_copied(note(note::kCopiedFrom))->accepted);
  // Accepting twice writes the note once.
  fs::rename(state / note::kCopiedFrom, dir / "kept");
  ASSERT_TRUE(repo->accept_copy());
  EXPECT_FALSE(has_note(note::kCopiedFrom));
  fs::rename(dir / "kept", state / note::kCopiedFrom);

  // Cloned once more, later: the first origin becomes a former computer,
  // and a snapshot that names it by host alone is still own.
  const std::string second = repo->computer_id();
  clock.advance(std::chrono::seconds(100));
  clone_to(kMacC, dir / "clone2");
  EXPECT_EQ(repo->copied()->from, second);
  EXPECT_TRUE(repo->former_computers().contains(first));
  EXPECT_TRUE(repo->is_own(by_host(4, first)));
  EXPECT_TRUE(repo->is_own(by_host(5, second)));
  EXPECT_FALSE(repo->is_own(by_host(6, "somewhere else")));
}

TEST_F(CopiesTest, AcceptThatCannotWriteFailsButStaysAccepted) {
  open_as(kMacA, state);
  clone_to(kMacB, dir / "clone");
  // A folder in the note's place: the replacing rename cannot land.
  fs::remove(state / note::kCopiedFrom);
  fs::create_directories(state / note::kCopiedFrom / "in-the-way");
  EXPECT_FALSE(repo->accept_copy());
  EXPECT_EQ(repo->copied(), std::nullopt);
  EXPECT_TRUE(repo->accept_copy());  // nothing left to do
}

TEST_F(CopiesTest, RestoredFolderIsNoticedOnlyWhenNothingElseExplainsIt) {
  const std::string me = repo->computer_id();
  // A new or emptied folder (high seq 0) never counts as restored.
  EXPECT_FALSE(repo->notice_restored({make(5)}));
  repo->raise_high_seq(3);
  reopen();
  EXPECT_EQ(repo->high_seq_at_open(), 3u);
  struct Case {
    std::vector<Snapshot> listing;
    bool restored;
  } cases[] = {
      {{}, false},
      {{make(3), make(2)}, false},
      {{make(9, std::string(32, '9'))}, false},  // newer, but another computer's
  };
  for (const Case& c : cases) EXPECT_EQ(repo->notice_restored(c.listing), c.restored);
  EXPECT_EQ(repo->copied(), std::nullopt);

  // A save that was in flight explains a newer snapshot of this computer.
  Snapshot newer = make(4);
  repo->expect_snapshot(newer);
  EXPECT_FALSE(repo->notice_restored({make(2), newer}));
  repo->snapshot_settled();

  EXPECT_TRUE(repo->notice_restored({make(2), newer}));
  Copied want{"restored", me, clock.unix_seconds(), false};
  EXPECT_EQ(repo->copied(), want);
  EXPECT_EQ(parse_copied(note(note::kCopiedFrom)), want);
}

TEST_F(CopiesTest, NoticedRestoreHoldsEvenWhenTheNoteCannotBeWritten) {
  repo->raise_high_seq(1);
  reopen();
  fs::create_directories(state / note::kCopiedFrom / "in-the-way");
  EXPECT_TRUE(repo->notice_restored({make(2)}));
  EXPECT_EQ(repo->copied()->kind, "restored");
}

TEST_F(CopiesTest, TakeOverMakesOwnersFormerAndGivesANewId) {
  open_as(kMacA, state);
  clone_to(kMacB, dir / "clone");
  const std::string me = repo->computer_id();
  const std::string known(32, '7');
  ASSERT_TRUE(write_former_computers(state, keys, {{known, 5}}));
  clock.advance(std::chrono::seconds(100));
  const std::string other(32, '8');
  // A computer whose clock runs ahead of this one's: taken over no earlier
  // than its newest snapshot, which is this computer's past all the same.
  const std::string ahead(32, '9');
  Snapshot later = make(7, ahead);
  later.time_unix = clock.unix_seconds() + 5'000;
  ASSERT_TRUE(repo->take_over({make(1, other), make(2, other), make(3, known), make(4), later}));

  FormerComputers former = read_former_computers(state, keys, clock);
  EXPECT_EQ(former, (FormerComputers{{known, 5},
                                     {other, clock.unix_seconds()},
                                     {ahead, later.time_unix},
                                     {me, clock.unix_seconds()}}));
  EXPECT_EQ(repo->copied(), std::nullopt);
  EXPECT_TRUE(parse_copied(note(note::kCopiedFrom))->accepted);
  // The handle keeps its id until the next opening, which takes the new one.
  EXPECT_EQ(repo->computer_id(), me);
  const std::string next = note(note::kComputer);
  EXPECT_NE(next, me);
  open_as(kMacB, state);
  EXPECT_EQ(repo->computer_id(), next);
  EXPECT_TRUE(repo->is_own(make(5, other)));
  EXPECT_TRUE(repo->is_own(make(6, me)));
  EXPECT_TRUE(repo->is_own(later));
}

// A computer taken over is this one's past up to the take-over; what it
// saves afterwards, going on as itself, is another computer's.
TEST_F(CopiesTest, AFormerComputerIsOwnOnlyUpToWhenItBecameFormer) {
  const std::string desk(32, '7');
  const uint64_t taken = 1'700'000'500;
  ASSERT_TRUE(write_former_computers(state, keys, {{desk, taken}}));
  reopen();
  struct Case {
    uint64_t time;
    bool own;
  } cases[] = {{taken - 400, true}, {taken, true}, {taken + 1, false}, {taken + 86'400, false}};
  for (const Case& c : cases) {
    Snapshot s = make(1, desk);
    s.time_unix = c.time;
    EXPECT_EQ(repo->is_own(s), c.own) << c.time;
    Snapshot named_by_host = by_host(2, desk);
    named_by_host.time_unix = c.time;
    EXPECT_EQ(repo->is_own(named_by_host), c.own) << c.time;
  }
  // This computer's own snapshots are its own whenever they were saved.
  Snapshot mine = make(3);
  mine.time_unix = taken + 86'400;
  EXPECT_TRUE(repo->is_own(mine));
}

TEST_F(CopiesTest, TakeOverStopsAtTheFirstFailedNote) {
  const std::string me = repo->computer_id();
  fs::create_directories(state / note::kFormerComputers / "in-the-way");
  EXPECT_FALSE(repo->take_over({make(1, std::string(32, '8'))}));
  EXPECT_EQ(note(note::kComputer), me);
}

}  // namespace
}  // namespace ferrolune::repo
