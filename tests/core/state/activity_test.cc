/*
 * Exercises a sealed record of backup events kept as one file per day, named by day number and
 * holding one line of lowercase hex per entry. Most tests write through add and read back through
 * recent, sharing one fixed key set because an entry opens only under the keys that sealed it.
 * Others plant raw files first, to reach size limits, torn lines or old days without thousands of
 * entries. add is given no clock: the entry's own time picks the day file and is the day that
 * tidying counts from.
 */
#include "core/state/activity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/core/state/state_home.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::activity {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::size_file;
using testing::StateHome;

constexpr uint64_t kDay = 86'400;
constexpr uint64_t kToday = 20'000;  // a day number
// Midday leaves half a day on either side, so adding a second or two stays in the same day file:
// kNoon / kDay is 20,000.
constexpr uint64_t kNoon = kToday * kDay + kDay / 2;

// Built once and then shared, so a line sealed by one call opens in a later one. Tests that need a
// stranger's keys use Keys::generate() instead.
const keys::Keys& fixed_keys() {
  static const keys::Keys k =
      keys::Keys::from_master_hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f")
          .value();
  return k;
}

// Replaces the whole file and creates the day folder when it is missing, so a test can plant a day
// before add has ever run. Binary mode keeps the bytes exactly as given, which the line feed tests
// depend on.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

Entry at(uint64_t time, std::string note, std::string kind = "failed") {
  Entry e;
  e.time = time;
  e.kind = std::move(kind);
  e.note = std::move(note);
  return e;
}

// A missing note turns into an empty string, so a comparison through this helper can't tell the
// two apart.
std::vector<std::string> notes_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.note.value_or(""));
  return out;
}

class ActivityTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"ferrolune-activity"};
  const fs::path& state() const { return dir_.path(); }
  fs::path day_file(uint64_t day) const { return folder_in(state()) / std::to_string(day); }
  // The ASSERT returns from this helper only. A failed add marks the test as failed, but the lines
  // after the call still run.
  void add_ok(const Entry& e) const { ASSERT_TRUE(add(state(), fixed_keys(), e)); }
  // Since 0 and a limit of 1000 take in whatever these tests write, so a missing entry was dropped
  // or could not be read.
  std::vector<Entry> all() const { return recent(state(), fixed_keys(), 0, 1000); }
};

// An unset seq and empty lists are left out of the text, while zero counts and false are written.
// The second half fills the lists and drops the note, then checks that the text reads back to an
// equal entry.
TEST(ActivityEntry, JsonForm) {
  Entry bare = at(5, "it broke");
  EXPECT_EQ(json::serialize_json(bare).value(),
            R"({"time":5,"kind":"failed","note":"it broke","full":false,"files_saved":0,)"
            R"("bytes_new":0,"bytes_uploaded":0,"files_skipped":0,"errors":0,"seconds":0.0,)"
            R"("saved_not_listed":0,"left_not_listed":0})");
  Entry full = bare;
  full.note.reset();
  full.seq = 7;
  full.saved = {{"/a", 1}};
  full.problems = {{"/b", "gone"}};
  full.left = {{"/c", "cache", 2, 3}};
  full.kept_out = {{"/d", "big", 4, 5}};
  full.reasons = {{"caches", 1, 2, 3}};
  std::string text = json::serialize_json(full).value();
  EXPECT_EQ(text.find("\"note\""), std::string::npos);
  EXPECT_EQ(json::deserialize_json<Entry>(text).value(), full);
  // Pins the order of the fields, with time first at 0 and reasons at 17. Inserting a field
  // between them shifts the later positions and fails here.
  EXPECT_EQ(json::field_index<Entry>("time"), 0u);
  EXPECT_EQ(json::field_index<Entry>("reasons"), 17u);

  struct Case {
    const char* text;
    const char* error;
  };
  // The column is that of the closing brace, where the reader finds out that the field never came:
  // the first text is 17 characters long, the second 10.
  const Case bad[] = {
      {R"({"kind":"failed"})", "missing field `time` at line 1 column 17"},
      {R"({"time":1})", "missing field `kind` at line 1 column 10"},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(json::deserialize_json<Entry>(c.text).error().message(), c.error) << c.text;
  }
}

TEST(ActivityEntry, OfPass) {
  platform::FakeClock clock(static_cast<int64_t>(kNoon));
  repo::Snapshot old;
  old.seq = 41;
  old.time_unix = kNoon - 5 * kDay;
  old.stats.seconds = 2.5;
  PassReport nothing;
  // The snapshot is an old one and the report is empty, so there is nothing to tell and no entry
  // is made.
  EXPECT_FALSE(of_pass(old, nothing, false, false, clock));

  // A pass that kept the older snapshot but met a problem happened now, not
  // when that snapshot was saved: dated by it, its entry would land in an
  // old day and soon be tidied away.
  PassReport troubled;
  troubled.problems = {{"/a", "unreadable"}};
  std::optional<Entry> e = of_pass(old, troubled, true, false, clock);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "backup");
  EXPECT_EQ(e->time, kNoon);
  // The kept snapshot's number is not claimed either, since this pass did not save it.
  EXPECT_FALSE(e->seq);
  EXPECT_TRUE(e->full);
  EXPECT_EQ(e->problems, troubled.problems);

  PassReport saved;
  saved.files_saved = 3;
  saved.saved = {{"/a", 1}, {"/b", 2}};
  saved.left = {{"/c", "cache", 4, 5}};
  saved.left_not_listed = 9;
  // With the fourth argument true the snapshot is this pass's own, so time, seq and seconds come
  // from it and not from the clock. Three files saved with two listed leaves saved_not_listed at
  // 1, while left_not_listed is carried over as it is.
  e = of_pass(old, saved, false, true, clock);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->time, old.time_unix);
  EXPECT_EQ(e->seq, 41u);
  EXPECT_EQ(e->seconds, 2.5);
  EXPECT_EQ(e->saved_not_listed, 1u);
  EXPECT_EQ(e->left_not_listed, 9u);

  saved.files_saved = 1;  // a list longer than the count
  // 1 - 2 in unsigned arithmetic would wrap to a huge number, so the difference has to stop at 0.
  EXPECT_EQ(of_pass(old, saved, false, true, clock)->saved_not_listed, 0u);
}

TEST(ActivityEntry, Skipped) {
  platform::FakeClock clock(1000);
  // Only the name and the three numbers reach the entry's reasons; the nested item does not.
  excludes::SkipGroup g{"caches", 1, 2, 3, {{"m", 4}}, {}, {}, {}};
  Entry e = skipped({g}, clock);
  EXPECT_EQ(e.kind, "skipped");
  EXPECT_EQ(e.time, 1000u);
  EXPECT_EQ(e.reasons, (std::vector<Reason>{{"caches", 1, 2, 3}}));
}

// The result stops at 0 when the window reaches past the epoch. Going back kToday days from kNoon
// leaves 43,200 seconds, and one day more would fall below zero. The overflow case is picked to
// just pass 64 bits: 213,503,982,334,602 × 86,400 is 2^64 + 61,184, so an unchecked product would
// look like a window of about 17 hours.
TEST(ActivityWindow, Start) {
  EXPECT_EQ(window_start(kNoon, 0), kNoon);
  EXPECT_EQ(window_start(kNoon, 30), kNoon - 30 * kDay);
  EXPECT_EQ(window_start(kNoon, kToday), kNoon - kToday * kDay);
  EXPECT_EQ(window_start(kNoon, kToday + 1), 0u);
  // days × 86400 would wrap round to a recent time.
  EXPECT_EQ(window_start(kNoon, 213'503'982'334'602u), 0u);
  EXPECT_EQ(window_start(kNoon, UINT64_MAX), 0u);
}

TEST_F(ActivityTest, EntriesAreSealedLinesOfHex) {
  add_ok(at(kNoon, "secret note"));
  add_ok(at(kNoon + 1, "second"));
  std::string text = StateHome::read(day_file(kToday));
  // Neither the note nor the kind may be readable in the file; the next check allows nothing but
  // lowercase hex digits and line feeds.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("failed"), std::string::npos);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(notes_of(all()), (std::vector<std::string>{"second", "secret note"}));
  // Folder and file are open to their owner alone.
  EXPECT_EQ(mode_of(folder_in(state())), 0700u);
  EXPECT_EQ(mode_of(day_file(kToday)), 0600u);
  // Under another key set nothing opens.
  EXPECT_TRUE(recent(state(), keys::Keys::generate(), 0, 10).empty());
}

TEST_F(ActivityTest, KeepsThirtyOtherDaysNoneOlderThanThirty) {
  size_file(day_file(kToday - 31), 1);
  size_file(day_file(kToday - 30), 1);
  write(folder_in(state()) / "notes.txt", "not a day");
  // This single add does the tidying, so the old files have to be in place before it. Day 31 back
  // goes and day 30 back stays; a name that is not a day number is left alone.
  add_ok(at(kNoon, "today"));
  EXPECT_FALSE(fs::exists(day_file(kToday - 31)));
  EXPECT_TRUE(fs::exists(day_file(kToday - 30)));
  EXPECT_TRUE(fs::exists(folder_in(state()) / "notes.txt"));
}

TEST_F(ActivityTest, AfterTheClockWentBackTheThirtyNewestOtherDaysStay) {
  // 35 other days: five before the entry's day, thirty after it.
  for (uint64_t d = kToday - 5; d <= kToday + 30; ++d) {
    // Today's file is left for add to create.
    if (d != kToday) size_file(day_file(d), 1);
  }
  add_ok(at(kNoon, "today"));
  for (uint64_t d = kToday - 5; d <= kToday + 30; ++d) {
    // The five earlier days are well within thirty days of the entry, so age alone would keep
    // them. They go because the thirty later days already fill the count of other days.
    EXPECT_EQ(fs::exists(day_file(d)), d >= kToday) << d;
  }
}

TEST_F(ActivityTest, ShortensFrom409600Bytes) {
  auto entry = [] {
    Entry e = at(kNoon, "pass", "backup");
    e.saved = {{"/a", 1}, {"/b", 2}};
    e.saved_not_listed = 5;
    e.problems = {{"/c", "gone"}};
    e.left = {{"/d", "cache", 1, 2}};
    // Both the entry added and the one expected start from this lambda, so they differ only in
    // what shortening changes.
    return e;
  };
  struct Case {
    uint64_t size;
    bool shortened;
  };
  for (Case c : {Case{409'599, false}, Case{409'600, true}}) {
    fs::remove_all(folder_in(state()));
    // The filler sets the file's size without holding an entry that opens, so the read below finds
    // exactly one.
    size_file(day_file(kToday), c.size);
    add_ok(entry());
    std::vector<Entry> got = all();
    ASSERT_EQ(got.size(), 1u) << c.size;
    Entry want = entry();
    if (c.shortened) {
      want.saved.clear();
      // The two saved files that lose their listing join the five already unlisted: 5 + 2 = 7. The
      // left list stays whole.
      want.saved_not_listed = 7;
      want.problems.clear();
    }
    EXPECT_EQ(got[0], want) << c.size;
  }
}

TEST_F(ActivityTest, AFullDayDropsEntriesButTakesInstructionsLonger) {
  // line_of's result includes the closing line feed, so its size is what the entry adds to the
  // file.
  std::string line = line_of(fixed_keys(), at(kNoon, "x")).value();
  struct Case {
    const char* kind;
    uint64_t size;
    bool written;
  };
  // An ordinary entry fits when file size plus line comes to exactly kDayLimit, and one byte more
  // drops it. Instructions are measured against kInstructionDayLimit, so they still go in where
  // the day is full for other kinds.
  const Case cases[] = {
      {"failed", kDayLimit - line.size(), true},
      {"failed", kDayLimit - line.size() + 1, false},
      {"instruction", kDayLimit, true},
      {"instruction", kInstructionDayLimit - line.size() + 1, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_in(state()));
    size_file(day_file(kToday), c.size);
    // A dropped entry is still a success for add: add_ok passes in the cases where nothing is
    // written.
    add_ok(at(kNoon, "x", c.kind));
    uint64_t grew = fs::file_size(day_file(kToday)) - c.size;
    // The extra byte is the line feed that closes the filler, which does not end in one. The
    // length is worked out again for each kind, since the kind is part of what is sealed.
    EXPECT_EQ(grew, c.written ? line_of(fixed_keys(), at(kNoon, "x", c.kind))->size() + 1 : 0)
        << c.kind << " " << c.size;
  }
}

TEST_F(ActivityTest, ATornLastLineGetsItsLineFeed) {
  struct Case {
    const char* before;
    const char* prefix;
  };
  // An empty file and one already ending in a line feed get nothing extra; only the unfinished
  // "abc" is closed first. Without that the new entry would run on from the torn text and be lost
  // with it.
  for (Case c : {Case{"", ""}, Case{"abc", "abc\n"}, Case{"abc\n", "abc\n"}}) {
    fs::remove_all(folder_in(state()));
    write(day_file(kToday), c.before);
    add_ok(at(kNoon, "after"));
    // Sealing draws fresh bytes: what follows the repair is one line as long
    // as the entry's.
    std::string text = StateHome::read(day_file(kToday));
    ASSERT_TRUE(text.starts_with(c.prefix)) << c.before;
    std::string added = text.substr(std::string_view(c.prefix).size());
    EXPECT_EQ(added.size(), line_of(fixed_keys(), at(kNoon, "after"))->size()) << c.before;
    EXPECT_EQ(added.find('\n'), added.size() - 1) << c.before;
    EXPECT_EQ(notes_of(all()), std::vector<std::string>{"after"});
  }
}

TEST_F(ActivityTest, RecentOrderLimitAndSince) {
  for (uint64_t d : {kToday - 2, kToday - 1, kToday}) {
    for (int i = 0; i < 3; ++i) {
      // d - kToday wraps for the earlier days, but adding 2 wraps it back: the notes run from
      // "0.0" for the oldest day to "2.2" for today.
      add_ok(at(d * kDay + 3600 * static_cast<uint64_t>(i), std::to_string(d - kToday + 2) +
                                                             "." + std::to_string(i)));
    }
  }
  const keys::Keys& k = fixed_keys();
  EXPECT_EQ(notes_of(recent(state(), k, 0, 100)),
            (std::vector<std::string>{"2.2", "2.1", "2.0", "1.2", "1.1", "1.0", "0.2", "0.1",
                                      "0.0"}));
  // The limit runs across day files: three entries from today, then the newest of yesterday.
  EXPECT_EQ(notes_of(recent(state(), k, 0, 4)),
            (std::vector<std::string>{"2.2", "2.1", "2.0", "1.2"}));
  EXPECT_TRUE(recent(state(), k, 0, 0).empty());
  // From the middle of yesterday: its earlier entries are left out.
  EXPECT_EQ(notes_of(recent(state(), k, (kToday - 1) * kDay + 3600, 100)),
            (std::vector<std::string>{"2.2", "2.1", "2.0", "1.2", "1.1"}));
}

TEST_F(ActivityTest, RecentPassesOverWhatItCannotRead) {
  add_ok(at(kNoon, "first"));
  std::string good = line_of(fixed_keys(), at(kNoon + 1, "second")).value();
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Goes in before the closing line feed, so the line ends in CR LF. With its capitals and the
  // leading spaces added below, it must still open as "second".
  upper.insert(upper.size() - 1, "\r");
  std::string flipped = good;
  // Swaps in a digit that is sure to differ. The line is still proper hex, but its seal no longer
  // holds.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // Appended after the entry that add wrote: text that is not hex, an odd number of digits, a
  // damaged seal, a line under other keys, and last the one that can be read. A bad line must not
  // stop the reading of those after it.
  std::ofstream(day_file(kToday), std::ios::app)
      << "zz\n" << "abc\n" << flipped << line_of(keys::Keys::generate(), at(1, "other")).value()
      << "  " << upper;
  // A day that is not text is passed over whole.
  write(day_file(kToday - 1), line_of(fixed_keys(), at(kNoon - kDay, "hidden")).value() + "\xFF\n");
  // "hidden" is missing although its line is sound, because the 0xFF byte in the same file rules
  // out the whole day.
  EXPECT_EQ(notes_of(all()), (std::vector<std::string>{"second", "first"}));
}

TEST_F(ActivityTest, Failures) {
  write(folder_in(state()), "a file where the folder goes");
  EXPECT_FALSE(add(state(), fixed_keys(), at(kNoon, "x")));
  // Clears the blocking file so that the next failure comes from the day file, where a directory
  // now stands in the way.
  fs::remove(folder_in(state()));
  fs::create_directories(day_file(kToday));
  Result<void> r = add(state(), fixed_keys(), at(kNoon, "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "opening the activity record");
}

}  // namespace
}  // namespace ferrolune::activity
