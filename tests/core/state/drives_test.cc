/*
 * Follows the list of external drives through its life: volumes seen are merged into records,
 * absence is timed from last_seen, and notices warn before a drive's files leave the backup. The
 * merging, marking and saving tests act on a Drives value and inspect its records after each step;
 * the wording tests call notice and describe with one record and a chosen moment. Times are passed
 * in as plain seconds, so no test waits or reads the clock. The last tests cover the check for
 * whether a folder holds anything but system litter.
 */
#include "core/state/drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/state_names.h"
#include "core/json/json_record.h"
#include "core/repo/notes.h"
#include "tests/core/state/time_zone.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::drives {
namespace {
namespace fs = std::filesystem;

constexpr uint64_t kDay = 86'400;
constexpr uint64_t kHour = 3600;
constexpr uint64_t kYear = 365 * kDay;
constexpr uint64_t kMar5 = 1'772'668'800;  // 2026-03-05 00:00 UTC

// Dates in the texts are local dates: the tests read them in UTC.
class InUtc : public ::testing::Test {
 private:
  // As a member it is in place before the test body starts and lasts until the test is over. In
  // another zone midnight UTC could fall on 4 March and the expected texts would not match.
  testing::Zone utc_{"UTC"};
};

// Saving and loading have to use the same keys for the list to come back, so both ends call this.
const keys::Keys& fixed_keys() {
  static const keys::Keys k =
      keys::Keys::from_master_hex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f")
          .value();
  return k;
}

// A chosen starting point for the notice rules: not here, not left, no notice seen. Tests change
// single fields from there.
Record away_since(uint64_t last_seen) {
  return Record{"A1", "Photos", "/media/anna/Photos", last_seen, false, {}, false};
}

// A drive's view as the status reply writes it.
json::Value written(const records::DriveShown& shown) {
  // Going through JSON lets the tests check the names and nulls that a reader of the reply gets,
  // not just the struct.
  return json::serialize_value(shown).value();
}

volumes::Volume volume(std::string id, std::string name, std::string path) {
  return volumes::Volume{std::move(id), std::move(name), std::move(path)};
}

using NoticesTest = InUtc;

// A notice depends on time away and on time left before the span ends. Time is unsigned, so a now
// earlier than last_seen has to count as no time away: subtracting would wrap to a huge number and
// give a notice at once, which the last check rules out.
TEST_F(NoticesTest, Notice) {
  struct Case {
    const char* name;
    std::optional<uint64_t> span;
    uint64_t away;
    std::vector<std::string> seen;
    std::optional<Notice> want;
  };
  const std::string safe_until =
      "Photos hasn't been connected for 30 days. Its files are safe in your backup until 5 Mar "
      "2027.";
  // With a span of 365 days, 336 days away leaves 29 and the notice is "leaving", while 334 leaves
  // 31 and it is still "away". Having seen "leaving" also silences "away", so the milder notice
  // never follows the stronger one. Without a span there is no date to name, and the drive stays
  // "away" however long it is gone.
  const std::vector<Case> cases = {
      {"29 d 23 h: nothing yet", kYear, 29 * kDay + 23 * kHour, {}, std::nullopt},
      {"30 d: away, counted 30", kYear, 30 * kDay, {}, Notice{safe_until, "away"}},
      {"away already seen", kYear, 30 * kDay, {"away"}, std::nullopt},
      {"336 d: leaving within 30 days", kYear, 336 * kDay, {},
       Notice{"Photos has been away for a long time. Connect it by 5 Mar 2027 or its files leave "
              "your backup.",
              "leaving"}},
      {"334 d: still away", kYear, 334 * kDay, {},
       Notice{"Photos hasn't been connected for 334 days. Its files are safe in your backup "
              "until 5 Mar 2027.",
              "away"}},
      {"leaving seen: no away after it", kYear, 336 * kDay, {"leaving"}, std::nullopt},
      {"history for ever: away without a date", std::nullopt, 400 * kDay, {},
       Notice{"Photos hasn't been connected for 400 days. Its files are safe in your backup.",
              "away"}},
  };
  for (const Case& c : cases) {
    Record r = away_since(kMar5);
    r.seen = c.seen;
    EXPECT_EQ(notice(r, c.span, kMar5 + c.away), c.want) << c.name;
  }
  // 400 days is past the span, so it is the here flag, and below it the left flag, that keeps the
  // notice back.
  Record here = away_since(kMar5);
  here.here = true;
  EXPECT_FALSE(notice(here, kYear, kMar5 + 400 * kDay));
  Record left = away_since(kMar5);
  left.left = true;
  EXPECT_FALSE(notice(left, kYear, kMar5 + 400 * kDay));
  // The clock went back: away for no time at all.
  EXPECT_FALSE(notice(away_since(kMar5), std::nullopt, kMar5 - kDay));
}

TEST_F(NoticesTest, Describe) {
  struct Case {
    const char* name;
    std::optional<bool> choice;
    bool here;
    bool left;
    uint64_t away;
    const char* state;
    const char* note;
    bool leaves;
    bool has_notice;
  };
  // The choice is looked at first: false gives "skipped" and no choice gives "offered", whatever
  // the time away. Only a chosen drive goes on to "backing up", "left" or "away". The skipped and
  // offered drives, 200 days away, therefore get no notice although 30 days would be enough for a
  // chosen one.
  const Case cases[] = {
      {"skipped, away for months", false, false, false, 200 * kDay, "skipped",
       "Photos isn't backed up.", false, false},
      {"offered, here", std::nullopt, true, false, 0, "offered",
       "Photos is plugged in. It isn't backed up unless you add it.", false, false},
      {"offered, away", std::nullopt, false, false, 200 * kDay, "offered",
       "Photos isn't plugged in, and it isn't backed up unless you add it.", false, false},
      {"chosen, here", true, true, false, 0, "backing up", "Photos is in your backup.", false,
       false},
      {"chosen, left", true, false, true, 400 * kDay, "left",
       "Photos hasn't been connected since 5 Mar 2026, so its files have left your backup. Older "
       "points in time can restore them until those age out. Connect it to back it up again.",
       false, false},
      {"chosen, away", true, false, false, 40 * kDay, "away",
       "Photos was last connected on 5 Mar 2026. Its files stay in your backup until 5 Mar 2027. "
       "Connect it before then to keep them.",
       true, true},
  };
  for (const Case& c : cases) {
    Record r = away_since(kMar5);
    r.here = c.here;
    r.left = c.left;
    json::Value v = written(describe(r, c.choice, kYear, kMar5 + c.away));
    EXPECT_EQ(v["state"], c.state) << c.name;
    EXPECT_EQ(v["note"], c.note) << c.name;
    // A date is given only while files are still waiting to leave: the drive is chosen, away and
    // not yet marked as left. Otherwise the key is there but null.
    EXPECT_EQ(v["leaves_on"], c.leaves ? json::Value(kMar5 + kYear) : json::Value(nullptr))
        << c.name;
    EXPECT_EQ(!v["notice"].is_null(), c.has_notice) << c.name;
    EXPECT_EQ(v["id"], "A1");
    EXPECT_EQ(v["path"], "/media/anna/Photos");
    EXPECT_EQ(v["here"], c.here);
    EXPECT_EQ(v["last_seen"], kMar5);
    // Counts the keys, so a field added to or dropped from the reply fails here even when no check
    // names it.
    EXPECT_EQ(v.size(), 9u);
  }
  json::Value away = written(describe(away_since(kMar5), true, kYear, kMar5 + 40 * kDay));
  EXPECT_EQ(away["notice"]["kind"], "away");
  // Kept for ever: no date to leave by.
  json::Value kept = written(describe(away_since(kMar5), true, std::nullopt, kMar5 + 40 * kDay));
  EXPECT_TRUE(kept["leaves_on"].is_null());
  EXPECT_EQ(kept["note"], "Photos was last connected on 5 Mar 2026.");
}

// One list goes through all the steps, so each call depends on the state the last one left. The
// times 100 to 700 show which call last touched a record.
TEST(Drives, UpdateFrom) {
  Drives d;
  Refresh r = d.update_from({volume("A", "Photos", "/media/a/Photos"), volume("B", "Work", "/media/a/Work")}, 100);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.appeared.size(), 2u);
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.records[0], (Record{"A", "Photos", "/media/a/Photos", 100, true, {}, false}));

  // The same path written differently is no change; only last_seen moves.
  r = d.update_from({volume("A", "Photos", "/media/a//Photos/"), volume("B", "Work", "/media/a/Work")}, 200);
  // changed covers what is worth saving at once. A last_seen that merely moves on doesn't count,
  // or each look at the volumes would ask for a save.
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(r.appeared.empty());
  EXPECT_EQ(d.records[0].last_seen, 200u);

  // Mounted elsewhere under the same name.
  r = d.update_from({volume("A", "Photos", "/media/b/Photos"), volume("B", "Work", "/media/a/Work")}, 300);
  // A new mount point is a change, but the drive was here all along, so it has not appeared.
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(r.appeared.empty());

  // B goes away.
  r = d.update_from({volume("A", "Photos", "/media/b/Photos")}, 400);
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(d.records[1].here);
  // Time away starts at the look that found the drive missing, 400, and not at the last look that
  // found it, 300.
  EXPECT_EQ(d.records[1].last_seen, 400u);

  // No volumes at all: every present drive is away from now.
  r = d.update_from({}, 500);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(r.appeared.empty());
  EXPECT_FALSE(d.records[0].here);
  EXPECT_EQ(d.records[0].last_seen, 500u);
  // B was already away, so its time stays at 400. Moving it on would restart the wait for its
  // notices each time the volumes are read.
  EXPECT_EQ(d.records[1].last_seen, 400u);
  EXPECT_FALSE(d.update_from({}, 600).changed);

  // Back after its notices were seen and its files left: all of that clears.
  d.records[1].seen = {"leaving"};
  d.records[1].left = true;
  r = d.update_from({volume("B", "Work", "/media/a/Work")}, 700);
  EXPECT_TRUE(r.changed);
  // Coming back counts as appearing, just like a drive never met before.
  EXPECT_EQ(r.appeared, std::vector<volumes::Volume>{volume("B", "Work", "/media/a/Work")});
  // The record is reused in its old place, with the seen notices and the left mark cleared so that
  // a later absence starts afresh.
  EXPECT_EQ(d.records[1], (Record{"B", "Work", "/media/a/Work", 700, true, {}, false}));
}

TEST(Drives, AddNewFromASnapshot) {
  Drives d;
  d.records.push_back(Record{"A", "Photos", "/media/a/Photos", 5, true, {}, false});
  // Four folders with the drive id each was saved from. A is already known and keeps its last_seen
  // of 5, and the folder without an id belongs to no drive. B and C are new: they count as away,
  // last seen at the 50 passed in.
  d.add_new({{"/media/a/Photos/2024", {}, "A"},
             {"/home/a", {}, std::nullopt},
             {"/media/a/Work/", {}, "B"},
             {"/", {}, "C"}},
            50);
  ASSERT_EQ(d.records.size(), 3u);
  EXPECT_EQ(d.records[0].last_seen, 5u);
  // The name is the last part of the path even with a slash at the end, while the path itself is
  // kept as written.
  EXPECT_EQ(d.records[1], (Record{"B", "Work", "/media/a/Work/", 50, false, {}, false}));
  // The root has no last part to take a name from, so the path serves as the name.
  EXPECT_EQ(d.records[2].name, "/");
}

TEST(Drives, GoneForGoodAndSeenNotices) {
  Drives d;
  // B has a last_seen of 0, long past the span in the checks below, but it is here and so is never
  // listed.
  d.records = {away_since(1000), Record{"B", "Work", "/w", 0, true, {}, false}};
  EXPECT_TRUE(d.gone_for_good(std::nullopt, UINT64_MAX).empty());
  EXPECT_TRUE(d.gone_for_good(kYear, 1000 + kYear - 1).empty());
  // The span ends exactly at last_seen + span; one second earlier, above, the set is still empty.
  EXPECT_EQ(d.gone_for_good(kYear, 1000 + kYear), std::set<std::string>{"A1"});
  // 1000 + UINT64_MAX wraps to 999, which would put the end in the past. The sum must not be
  // compared as it stands.
  EXPECT_TRUE(d.gone_for_good(UINT64_MAX, UINT64_MAX - 1).empty());

  d.away_notice("A1", kYear, 1000 + 336 * kDay);
  // 336 days is within 30 days of the end, so fetching the notice also marks "leaving" as seen.
  // The second call finds nothing to show and adds no duplicate.
  EXPECT_EQ(d.records[0].seen, std::vector<std::string>{"leaving"});
  d.away_notice("A1", kYear, 1000 + 336 * kDay);  // no notice left to see
  EXPECT_EQ(d.records[0].seen, std::vector<std::string>{"leaving"});
  // An unknown id has no record to mark and must simply do nothing.
  d.away_notice("nobody", kYear, 1000 + 336 * kDay);
}

// after_pass moves last_seen for the drives in the pass and returns true when the note is due to
// be saved.
TEST(Drives, AfterAPassSavesOnceADay) {
  Drives d;
  d.records = {Record{"A", "Photos", "/p", 0, true, {}, false}};
  d.saved_at = 1000;
  EXPECT_FALSE(d.after_pass({"A"}, kYear, 1000 + kDay - 1));
  // last_seen moves in memory even when no save is due, so what is on disk may lag by up to a day.
  EXPECT_EQ(d.records[0].last_seen, 1000 + kDay - 1);
  EXPECT_TRUE(d.after_pass({"A"}, kYear, 1000 + kDay));
  EXPECT_FALSE(d.after_pass({}, kYear, 1000 + 2 * kDay));  // no drive in the pass
  d.saved_at = 5000;
  // 4000 - 5000 would wrap to a huge number and look like more than a day, so a clock set back
  // must not ask for a save.
  EXPECT_FALSE(d.after_pass({"A"}, kYear, 4000));  // the clock went back

  // A drive gone for good is marked and the note saved.
  d.records.push_back(Record{"B", "Old", "/o", 0, false, {}, false});
  // B was last seen at 0 and the span has just run out. Marking it is reason enough to save,
  // though no drive took part in the pass. A is here, so it is not marked.
  EXPECT_TRUE(d.after_pass({}, kYear, kYear));
  EXPECT_TRUE(d.records[1].left);
  EXPECT_FALSE(d.records[0].left);
}

TEST(Drives, SaveAndLoad) {
  testing::TempDir dir("ferrolune-drives");
  Drives d;
  d.records = {away_since(7), Record{"B", "Work", "/w", 9, true, {"away"}, true}};
  // One record has every field at a plain value, the other has a seen notice and the left mark, so
  // a field lost on the way shows up below.
  d.save(dir.path(), fixed_keys(), 1234);
  EXPECT_EQ(d.saved_at, 1234u);
  Drives back = Drives::load(dir.path(), fixed_keys());
  EXPECT_EQ(back.records, d.records);
  // saved_at is not part of the note, so a fresh load starts from 0.
  EXPECT_EQ(back.saved_at, 0u);
  EXPECT_TRUE(Drives::load(dir.path(), keys::Keys::generate()).records.empty());

  // A mount point that is not UTF-8 makes the list unwritable: the note
  // stays as it was.
  Drives bad = d;
  bad.records.push_back(Record{"C", "x", "/media/\xFF", 1, true, {}, false});
  bad.save(dir.path(), fixed_keys(), 5678);
  // saved_at moves on although nothing was written. after_pass counts its day from it, so an
  // unwritable list is not tried again on each pass.
  EXPECT_EQ(bad.saved_at, 5678u);
  EXPECT_EQ(Drives::load(dir.path(), fixed_keys()).records, d.records);
}

TEST(Drives, Parse) {
  struct Case {
    const char* text;
    std::optional<size_t> count;
  };
  // Space after the list is fine, any other text is not. seen and left may be missing but here may
  // not, and a record may also be an array with its values in field order.
  const Case cases[] = {
      {"[]", 0},
      {"[] \n", 0},
      {"[]x", std::nullopt},
      {"", std::nullopt},
      {R"([{"id":"a","name":"n","path":"/p","last_seen":1,"here":true}])", 1},
      {R"([{"id":"a","name":"n","path":"/p","last_seen":1}])", std::nullopt},
      {R"([["a","n","/p",1,false,["away"],true]])", 1},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<Record>> got = parse(c.text);
    // Compares counts and not just success, so an empty list (0) stays distinct from text that
    // can't be read (no value).
    EXPECT_EQ(got ? std::optional<size_t>(got->size()) : std::nullopt, c.count) << c.text;
  }
}

TEST(FolderHasFiles, Litter) {
  testing::TempDir dir("ferrolune-drive");
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool has_files;
  };
  // Names alone decide: the loop below makes each entry a plain file, even "lost+found". ".Trash-"
  // is litter only with a user number after it, so ".Trash-abc" counts as a file, and so does a
  // name that can't be read as text.
  const Case cases[] = {
      {"empty", {}, false},
      {"Mac litter", {".DS_Store", ".Trashes", ".Spotlight-V100", ".fseventsd"}, false},
      {"a new ext4 drive", {"lost+found", ".Trash-1000"}, false},
      {"a trash folder of no user", {".Trash-abc"}, true},
      {"a file", {".DS_Store", "notes.txt"}, true},
      {"a name that is not UTF-8", {"\xFF"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path folder = dir.path() / std::to_string(n++);
    fs::create_directories(folder);
    for (const std::string& e : c.entries) std::ofstream(folder / e) << "x";
    Result<bool> got = config::folder_has_files(folder);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.has_files) << c.name;
  }
  // A folder that isn't there has no files, which is an answer and not an error. A path that
  // exists but is no folder is an error naming the path.
  Result<bool> missing = config::folder_has_files(dir.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  std::ofstream(dir.path() / "file") << "x";
  Result<bool> failed = config::folder_has_files(dir.path() / "file");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "looking in " + (dir.path() / "file").string());
}

TEST(Drives, OfferingIsOff) { EXPECT_FALSE(offer_drives_hook()); }

}  // namespace
}  // namespace ferrolune::drives
