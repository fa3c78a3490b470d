// Snapshot choice: picking by number and id prefix, naming, the guards of
// the newest choice, falling back past snapshots that need data that is
// gone, a former identity, and the note's time text.
#include "core/restore/choose.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "core/json/json_record.h"
#include "core/repo/notes.h"
#include "core/restore/history.h"
#include "platform/host.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/core/restore/saved_tree.h"

namespace ferrolune::restore {
namespace {
using testing::SavedBackup;

// Builds a snapshot in memory only, for tests of At that need no repo.
repo::Snapshot with_id(uint64_t seq, std::string id, std::string host = "host") {
  repo::Snapshot s;
  s.id = std::move(id);
  s.seq = seq;
  s.host = std::move(host);
  return s;
}

// A pick has three outcomes: an error when several snapshots fit, an empty result when none does,
// and otherwise a pointer to the snapshot.
TEST(AtPick, NumbersThatRepeatNeedTheIdPrefix) {
  const std::vector<repo::Snapshot> list = {
      with_id(6, "00000000000000000000000000000000"),
      with_id(7, "3f2a9c01000000000000000000000000", "ann"),
      with_id(7, "b7e41d55000000000000000000000000", "bob"),
  };
  // Both 7s fit a bare number. The message spells each with the first eight digits of its id and
  // offers the first of them as the example to type.
  auto ambiguous = At::from_str("7")->pick(list);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message(),
            "More than one snapshot has the number 7: 7/3f2a9c01 from ann, 7/b7e41d55 from bob. "
            "`ferrolune snapshots` says when each was saved. Say which with `--at 7/3f2a9c01`");
  struct Case {
    const char* at;
    std::optional<size_t> picks;
  };
  // A prefix of any length will do, but case counts, so 7/B7 misses the id that 7/b7 finds. In
  // 6/3f the number exists and the prefix belongs to another snapshot, so nothing is picked.
  // Finding nothing is a success here; choose turns it into its "no snapshot" error.
  for (const Case& c : {Case{"7/b7", 2}, Case{"7/3f2a9c01", 1}, Case{"6", 0}, Case{"7/B7", {}},
                        Case{"8", {}}, Case{"6/3f", {}}}) {
    auto picked = At::from_str(c.at)->pick(list);
    ASSERT_TRUE(picked) << c.at;
    ASSERT_EQ(picked->has_value(), c.picks.has_value()) << c.at;
    if (c.picks) {
      EXPECT_EQ((*picked)->id, list[*c.picks].id) << c.at;
    }
  }
}

TEST(AtPick, NamingSpellsOutOnlyRepeatedNumbers) {
  repo::Snapshot first = with_id(7, "3f2a9c01000000000000000000000000");
  std::vector<repo::Snapshot> list = {with_id(6, "aa"), first};
  // Only one 7 is listed so far, so the number alone is enough. Once a second 7 is added below,
  // the same snapshot needs its prefix.
  EXPECT_EQ(At::naming(first, list), "7");
  EXPECT_EQ(At::spelled(list[0]), "6/aa");  // shorter ids are spelled whole
  list.push_back(with_id(7, "b7e41d55000000000000000000000000"));
  EXPECT_EQ(At::naming(first, list), "7/3f2a9c01");
}

TEST(SnapshotTime, TwelveHourClockInTheLocalZone) {
  const char* before = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved = before ? before : "";
  struct Case {
    const char* tz;
    uint64_t unix;
    const char* text;
  };
  // Hours 0 and 12 both read as 12 and differ only in AM or PM. In a TZ string the sign is
  // reversed, so XYZ-2 is two hours ahead of UTC, and 23:59 on Mar 5 becomes 1:59 AM on Mar 6.
  for (const Case& c : {
           Case{"UTC0", 1'709'629'620, "Mar 5, 9:07 AM"},   // 2024-03-05 09:07 UTC
           Case{"UTC0", 1'709'597'100, "Mar 5, 12:05 AM"},  // 00:05
           Case{"UTC0", 1'709'640'300, "Mar 5, 12:05 PM"},  // 12:05
           Case{"UTC0", 1'709'683'140, "Mar 5, 11:59 PM"},
           Case{"XYZ-2", 1'709'683'140, "Mar 6, 1:59 AM"},  // two hours east
       }) {
    setenv("TZ", c.tz, 1);
    // Makes the C library take up the changed TZ; without it a conversion may go on using the zone
    // of the case before.
    tzset();
    EXPECT_EQ(snapshot_time_text(c.unix), c.text) << c.tz << " " << c.unix;
  }
  // An unset TZ and an empty one mean different things, so a variable that wasn't there is removed
  // again, not set to empty.
  if (before) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The note is put together from two independent sentences: the fallback comes first, then the
// former identity, joined by a blank. Each is tested alone and both together, and with neither
// there is no note.
TEST(ChosenNote, SentencesForFallingBackAndAFormerIdentity) {
  setenv("TZ", "UTC0", 1);
  tzset();
  Chosen c;
  c.snapshot.time_unix = 1'709'597'100;
  EXPECT_EQ(c.note(), std::nullopt);
  c.fell_back = true;
  // The time of the snapshot passed over, 12:05 PM, against 12:05 AM for the one chosen; the
  // sentence needs both.
  c.passed_time = 1'709'640'300;
  const std::string fell =
      "The Mar 5, 12:05 PM backup is missing data, so this came from Mar 5, 12:05 AM, the newest "
      "complete one.";
  EXPECT_EQ(c.note(), fell);
  c.former = Former{"4/abcdef12", 4, "old-mac"};
  const std::string former =
      "This is what this computer has saved. The last that old-mac saved is snapshot 4, and `--at "
      "4/abcdef12` restores that.";
  EXPECT_EQ(c.note(), fell + " " + former);
  c.fell_back = false;
  EXPECT_EQ(c.note(), former);
  // This computer itself, before a recovery set it up again: no other
  // computer to name.
  c.former->earlier_set_up = true;
  EXPECT_EQ(c.note(),
            "This is what this computer has saved under its current set-up. The last that an "
            "earlier set-up of this computer saved is snapshot 4, and `--at 4/abcdef12` restores "
            "that.");
}

// Saves snapshots into a real repo so that choose runs its own ownership and completeness checks.
// Those saved with an empty install count as this computer's.
class Choose : public SavedBackup {
 protected:
  // A snapshot whose one root names a tree the index has or lacks.
  repo::Snapshot saved(bool complete, std::string install = "", std::string host = "host") {
    // The made-up id is never stored with put_tree, so the completeness check finds its data
    // missing.
    Id16 tree = complete ? put_tree({file_node("a", "content")}) : Id16{9, 9, 9};
    return save_roots({{"/home/ann", tree, std::nullopt}}, std::move(install), std::move(host));
  }
  // Naming no snapshot turns on the guards, the ownership filter and the fallback, which a named
  // one skips.
  Result<Chosen> newest() { return choose(*repo, std::nullopt); }
  // An install id that isn't this computer's.
  const std::string other = std::string(32, 'e');
};

TEST_F(Choose, NewestCompleteSnapshotOfThisComputer) {
  auto nothing = newest();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "nothing has been backed up yet");

  repo::Snapshot mine = saved(true);
  saved(true, other, "other-mac");  // newer, but another computer's
  auto chosen = newest();
  ASSERT_TRUE(chosen) << chosen.error().full();
  EXPECT_EQ(chosen->snapshot, mine);
  EXPECT_FALSE(chosen->fell_back);
  EXPECT_EQ(chosen->note(), std::nullopt);
}

// Another computer's backup is never chosen silently. The choice fails, but the message gives the
// number to pass if that backup is the one wanted.
TEST_F(Choose, OnlyOtherComputersSnapshotsAreNamedForAt) {
  repo::Snapshot theirs = saved(true, other, "other-mac");
  auto nothing = newest();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(),
            fmt::format("this computer hasn't backed up yet. other-mac also backs up here, and `--at "
                        "{}` picks its newest",
                        theirs.seq));
}

// Four snapshots are saved: a complete one, a short one, another computer's, and a second short
// one. The choice walks back from the newest, so the last is passed over first and the second
// after it. The other computer's is complete but doesn't count, neither as a choice nor as passed
// over.
TEST_F(Choose, FallsBackPastSnapshotsThatNeedMissingData) {
  repo::Snapshot complete = saved(true);
  repo::Snapshot short1 = saved(false);
  saved(true, other);
  repo::Snapshot short2 = saved(false);
  auto chosen = newest();
  ASSERT_TRUE(chosen) << chosen.error().full();
  EXPECT_EQ(chosen->snapshot.id, complete.id);
  EXPECT_TRUE(chosen->fell_back);
  EXPECT_EQ(chosen->passed_over, (std::vector<uint64_t>{short2.seq, short1.seq}));
  // The note speaks of the newest snapshot passed over, not the last one looked at.
  EXPECT_EQ(chosen->passed_time, short2.time_unix);
  EXPECT_TRUE(chosen->note().has_value());

  // Named, a short snapshot is used as it is.
  auto named = choose(*repo, At{short2.seq, std::nullopt});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->snapshot.id, short2.id);
  EXPECT_EQ(named->note(), std::nullopt);
}

// With nothing complete to fall back to, the error names the newest short snapshot, the one a
// person would most likely ask for by number.
TEST_F(Choose, EverySnapshotShortNamesTheNewest) {
  saved(false);
  repo::Snapshot newest_short = saved(false);
  auto chosen = newest();
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(),
            fmt::format("snapshot {} needs data that's gone, and that computer has nothing older. "
                        "Name a snapshot to restore it anyway",
                        newest_short.seq));
}

// The seams replace the index catch-up and the completeness check. Both snapshots are complete in
// the index, so passing over b proves that is_short was asked. The catch-up runs once for the
// whole choice, not once for each snapshot.
TEST_F(Choose, CompletenessSeamDecides) {
  repo::Snapshot a = saved(true);
  repo::Snapshot b = saved(true);
  ChoiceSeams seams;
  seams.is_short = [&](repo::Repo&, const repo::Snapshot& s) -> Result<bool> { return s.id == b.id; };
  int caught_up = 0;
  seams.catch_up = [&](const repo::Check& stop) -> Result<void> {
    ++caught_up;
    FL_CHECK(stop());
    return fail(control::Busy{});  // another job holds the index: go on as it is
  };
  auto chosen = choose(*repo, std::nullopt, seams);
  ASSERT_TRUE(chosen) << chosen.error().full();
  EXPECT_EQ(chosen->snapshot.id, a.id);
  EXPECT_EQ(caught_up, 1);
  // Busy is the failure tolerated above; this one ends the choice and its message reaches the
  // caller unchanged.
  seams.catch_up = [](const repo::Check&) -> Result<void> { return fail("storage is away"); };
  auto failed = choose(*repo, std::nullopt, seams);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "storage is away");
}

// Two guards protect the newest choice: storage being behind what was seen, and a snapshot that
// won't open. Each is triggered by itself.
TEST_F(Choose, StorageThatLooksRolledBackOrDamagedIsRefusedUnlessNamed) {
  repo->raise_high_seq(5);
  auto empty = newest();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "storage's newest snapshot is 0 but this computer has seen 5. It may have been rolled "
            "back, so what's left may not be your latest. Name a snapshot to restore it anyway");

  // Numbers the next snapshot above the 5 already seen, so the rollback guard is satisfied and
  // only the damaged snapshot can cause the refusal below.
  next_seq = 6;
  repo::Snapshot s = saved(true);
  const std::string bad = repo::snapshot_key(std::string(32, 'c'));
  control::Control control;
  // A hundred equal bytes under a valid snapshot key: the listing finds the object but can't open
  // it.
  ASSERT_TRUE(plain->put(bad, Bytes(100, 7), pack::Tier::Meta, control));
  auto damaged = newest();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(),
            bad + " won't open, so what's left may not be your latest. Name a snapshot to restore "
                  "it anyway");
  // The damaged object is still there, yet naming a snapshot that does open works.
  auto named = choose(*repo, At{s.seq, std::nullopt});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->snapshot.id, s.id);
}

// Named by the person, another computer's snapshot says whose it is; one
// saved under this computer's id or its name says nothing.
TEST_F(Choose, ANamedSnapshotOfAnotherComputerSaysWhose) {
  repo::Snapshot mine = saved(true);
  repo::Snapshot theirs = saved(true, other, "other-mac");
  // The install id is foreign here, so it is the matching host name alone that keeps the note
  // away.
  repo::Snapshot here_before = saved(true, std::string(32, 'd'), platform::host_name());
  struct Case {
    const repo::Snapshot& snapshot;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {mine, std::nullopt},
      {theirs, fmt::format("This is other-mac's, from its snapshot {}.", theirs.seq)},
      {here_before, std::nullopt},
  };
  for (const Case& c : cases) {
    auto chosen = choose(*repo, At{c.snapshot.seq, std::nullopt});
    ASSERT_TRUE(chosen) << chosen.error().full();
    EXPECT_EQ(chosen->note(), c.note) << c.snapshot.host;
  }
}

// At values are built directly here, without from_str. The error repeats the prefix as typed,
// capitals included, and leaves out the slash when there is no prefix.
TEST_F(Choose, NamedSnapshotsAndTheirErrors) {
  repo::Snapshot s = saved(true);
  auto capitals = choose(*repo, At{s.seq, "AB"});
  ASSERT_FALSE(capitals);
  EXPECT_EQ(capitals.error().message(), fmt::format("no snapshot {}/AB", s.seq));
  auto missing = choose(*repo, At{99, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no snapshot 99");
}

// An earlier install id counts as this computer's only once the copied-from note names it. The
// choice then still takes the newest snapshot of the current install, and reports the last one of
// the former id beside it.
TEST_F(Choose, FormerIdentityIsNamed) {
  const std::string old_id = std::string(32, 'd');
  repo::Snapshot old = saved(true, old_id, "old-mac");
  saved(true, other, "other-mac");
  saved(true);
  auto plain_choice = newest();
  ASSERT_TRUE(plain_choice);
  EXPECT_EQ(plain_choice->former, std::nullopt);  // not ours until the note says so

  repo::Copied copied{"restored", old_id, 1, true};
  ASSERT_TRUE(repo::write_note(state, repo::note::kCopiedFrom, keys,
                               json::serialize_json(copied).value()));
  // The handle reads the note when it opens. The fixture's packs have no
  // index segment in storage, so a reopened handle knows only those saved
  // after it opened.
  repo.reset();
  repo = repo::Repo::open(store, repo::testing::copy_of(keys), state).value();
  EXPECT_TRUE(repo->is_own(old));
  repo::Snapshot latest = saved(true);
  auto chosen = newest();
  ASSERT_TRUE(chosen) << chosen.error().full();
  EXPECT_EQ(chosen->snapshot.id, latest.id);
  ASSERT_TRUE(chosen->former);
  // No other snapshot has this number, so the text to pass to --at is the number without an id
  // prefix.
  EXPECT_EQ(*chosen->former, (Former{std::to_string(old.seq), old.seq, "old-mac"}));

  // Saved under this computer's own name: this computer before it was set
  // up again, not another one.
  repo::Snapshot here_before = saved(true, old_id, platform::host_name());
  saved(true);
  chosen = newest();
  ASSERT_TRUE(chosen) << chosen.error().full();
  ASSERT_TRUE(chosen->former);
  // The final true is earlier_set_up, set because the host name matches this computer's; it
  // selects the wording that names no other computer.
  EXPECT_EQ(*chosen->former, (Former{std::to_string(here_before.seq), here_before.seq,
                                     platform::host_name(), true}));
}

// A chunk missing deep in the newest snapshot sends the choice back to the
// one before.
TEST_F(Choose, CompletenessWalksTheTrees) {
  // Two levels of trees, so that a check of the root tree alone would not be enough.
  tree::Node file = file_node("a", "some content");
  Id16 inner = put_tree({file});
  Id16 top = put_tree({tree::Node{.name = "sub", .kind = tree::Folder{inner, 1}, .mode = 040755, .xattrs = {}}});
  repo::Snapshot whole = save_roots({{"/x", top, std::nullopt}});

  tree::Node lost = file;
  // Only the chunk id is changed, to one that was never stored. Both trees above it are stored and
  // readable, so the loss shows only when the walk gets down to the file's chunks.
  std::get<tree::File>(lost.kind).chunks[0].id = Id16{1, 2, 3};
  Id16 lost_inner = put_tree({lost});
  Id16 lost_top =
      put_tree({tree::Node{.name = "sub", .kind = tree::Folder{lost_inner, 1}, .mode = 040755, .xattrs = {}}});
  repo::Snapshot short_one = save_roots({{"/x", lost_top, std::nullopt}});
  auto chosen = newest();
  ASSERT_TRUE(chosen) << chosen.error().full();
  EXPECT_EQ(chosen->snapshot.id, whole.id);
  // Being passed over proves the walk found the lost chunk, and choosing the older snapshot proves
  // it doesn't report a loss where there is none.
  EXPECT_EQ(chosen->passed_over, (std::vector<uint64_t>{short_one.seq}));
}

}  // namespace
}  // namespace ferrolune::restore
