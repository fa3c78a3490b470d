// What `versions`, `search` and `activity` print for the records they are
// given, made here without an agent or a backup.
#include "cli/commands/activity.h"
#include "cli/commands/search.h"
#include "cli/commands/versions.h"

#include <gtest/gtest.h>

namespace ferrolune::main {
namespace {

// Every age below is measured from this fixed moment, 2027-01-15 08:00:00 UTC, so the expected
// texts don't depend on the real clock.
constexpr uint64_t kNow = 1'800'000'000;
constexpr uint64_t kApril1 = 1'775'001'600;  // 2026-04-01 00:00:00 UTC
constexpr uint64_t kMay1 = 1'809'129'600;    // 2027-05-01 00:00:00 UTC, after kNow
constexpr uint64_t kHour = 3600, kDay = 86'400;

// Sets just the two lists, so the flags and the purge date keep their defaults until `flagged` or
// a test changes them.
history::FileHistory file_history(std::vector<history::Version> versions,
                                  std::vector<history::OtherComputer> others = {}) {
  history::FileHistory h;
  h.versions = std::move(versions);
  h.others = std::move(others);
  return h;
}
// Works on its own copy and hands it back, so a case can wrap `file_history` in place. The one
// purge date serves the deleted, away and left notes alike, and without it they say the last copy
// stays for good.
history::FileHistory flagged(history::FileHistory h, bool deleted, bool left, bool away,
                             std::optional<uint64_t> purge_on) {
  h.deleted = deleted;
  h.left = left;
  h.away = away;
  h.purge_on = purge_on;
  return h;
}
// `total` is given apart from the hits because a search can find more than it lists: one hit with
// a total of 41 prints "And 40 more".
history::Found found_of(std::vector<history::Hit> hits, uint64_t total, uint64_t unread,
                     std::vector<history::OtherComputer> others = {}) {
  history::Found f;
  f.hits = std::move(hits);
  f.total = total;
  f.folders_unread = unread;
  f.others = std::move(others);
  return f;
}
// Whatever a test doesn't set stays at its default, which is how the sparse entries below come
// about.
activity::Entry entry(uint64_t time, std::string kind) {
  activity::Entry e;
  e.time = time;
  e.kind = std::move(kind);
  return e;
}

TEST(DateText, TheUtcDay) {
  EXPECT_EQ(date_text(0), "1970-01-01");
  EXPECT_EQ(date_text(kApril1), "2026-04-01");
  // The last second of the day, 86'399 past midnight, still belongs to it.
  EXPECT_EQ(date_text(kApril1 + kDay - 1), "2026-04-01");
  EXPECT_EQ(date_text(253'402'300'800), "10000-01-01");  // the whole year, not ten characters
  EXPECT_FALSE(never_stop());
}

// Each version goes by the newest snapshot that holds it, and its time is
// when it was first saved: the lines say which is which. Sizes read as `ls`
// shows them.
TEST(VersionsText, VersionsAndWhatBecameOfTheFile) {
  using history::Version;
  const std::string kHead =
      "The number is the newest snapshot that holds each version, as `--at` takes it.\n";
  // The second text is what `--at` takes, either a number alone or a number with part of an id. It
  // has to come out unchanged in the suggested command.
  const std::vector<history::OtherComputer> others{{"studio", "4"}, {"laptop", "9/abcdef12"}};
  const std::string other_lines =
      "studio also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
      "4` looks through its newest.\n"
      "laptop also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
      "9/abcdef12` looks through its newest.\n";
  // The age shown comes from the first of the two times: the second version has kNow - 60 as its
  // other time and still reads "2 hours ago". The number after the size, 7 or 9, is what
  // `FileHere` is compared with, the flag marks the newest copy, and the last value is the purge
  // date.
  history::FileHistory changing =
      file_history({Version{2, kNow - 3 * kHour, kNow - 3 * kHour, 83'000, 7, false, kMay1},
                    Version{5, kNow - 2 * kHour, kNow - 60, 90'000, 9, true, std::nullopt}});
  // This flag alone brings the "It kept changing" line. A case below passes the same versions
  // without it and expects only the remark that the file has changed since.
  changing.kept_changing = true;
  const std::string changing_lines =
      kHead +
      "     2  first saved 3 hours ago           83 KB  stays until at least 2027-05-01\n"
      "     5  first saved 2 hours ago           90 KB  ";
  // `here` is the file as it is on disk now, and leaving it out means there is none. That is why
  // cases with a flagged version and no `here` expect "the file isn't there now".
  struct Case {
    std::string name;
    history::FileHistory history;
    std::string said;
    std::optional<FileHere> here = std::nullopt;
  };
  // A flagged version is called current only if both size and second number match: {90'000, 9}
  // does, {90'000, 10} doesn't. A match also silences the "kept changing" line. With no versions
  // the heading is dropped, and the first sentence depends on whether other computers back up
  // here. A purge date at kNow + 20 reads "goes at the next prune" while a far one is printed as a
  // day. Ages round down, so 90 seconds is "1 minute ago".
  const Case cases[] = {
      // The agent found the file changing throughout its last pass, and the
      // file here has moved on: the copy kept is not called current.
      {"kept changing, and the file here moved on", changing,
       changing_lines + "the newest copy; the file has changed since\n"
                        "It kept changing while it was backed up, so the newest copy was first "
                        "saved 2 hours ago. Each pass tries again.\n",
       FileHere{18'900'000, 12}},
      {"changed since the last pass: only the note", file_history(changing.versions),
       changing_lines + "the newest copy; the file has changed since\n", FileHere{90'000, 10}},
      {"kept changing, and now as saved again", changing,
       changing_lines + "this is the current version\n", FileHere{90'000, 9}},
      {"three versions, the current one with a purge time",
       file_history({Version{3, kNow - 2 * kDay, kNow - kDay, 2'500'000'000, 0, false, kMay1},
                     Version{7, kNow - 5 * kHour, kNow - 5 * kHour, 999, 0, false, std::nullopt},
                     Version{12, kNow - 10, kNow, 12'000'000, 0, true, kMay1}},
                    others),
       kHead +
           "     3  first saved 2 days ago           2.5 GB  stays until at least 2027-05-01\n"
           "     7  first saved 5 hours ago       999 bytes  stays for good\n"
           "    12  first saved just now              12 MB  this is the current version\n",
       FileHere{12'000'000, 0}},
      // Deleted since the last backup: the newest snapshot still holds it,
      // so the agent calls it neither deleted nor gone, but nothing here is
      // that version any more.
      {"deleted since the last backup", file_history({Version{12, kNow - 10, kNow, 5, 0, true,
                                                              std::nullopt}}),
       kHead + "    12  first saved just now            5 bytes  the newest copy; the file isn't "
               "there now\n"},
      {"deleted since, after it kept changing", changing,
       changing_lines + "the newest copy; the file isn't there now\n"},
      {"nothing saved here, deleted, no purge time, others",
       flagged(file_history({}, others), true, false, false, std::nullopt),
       "This computer hasn't saved anything by that name. `ferrolune search` looks by name.\n" +
           other_lines + "Deleted from this computer. The last copy stays for good.\n"},
      {"nothing by that name at all", file_history({}), "Nothing by that name is in this backup. "
                                          "`ferrolune search` looks by name.\n"},
      {"every flag, in order, with the last copy's date",
       flagged(file_history({Version{1, kNow - 40 * kDay, kNow - 40 * kDay, 5, 0, false, kMay1}}),
               true, true, true, kMay1),
       kHead +
           "     1  first saved 40 days ago         5 bytes  stays until at least 2027-05-01\n"
           "Deleted from this computer. The last copy stays until at least 2027-05-01.\n"
           "It was on a drive that isn't plugged in, so there's no telling what's become of it. "
           "The last copy stays until at least 2027-05-01.\n"
           "Still on this computer, but it's no longer backed up. `ferrolune why` says why. The "
           "last copy stays until at least 2027-05-01.\n"},
      // A later snapshot of its hour displaced it: the policy lets it go now,
      // whichever clock worked that out a little ahead of this one.
      {"displaced already, and deleted",
       flagged(file_history({Version{4, kNow - 60, kNow - 60, 5, 0, false, kNow + 20}}), true,
               false, false, kNow + 20),
       kHead + "     4  first saved 1 minute ago        5 bytes  goes at the next prune\n" +
           "Deleted from this computer. The last copy goes at the next prune.\n"},
      {"away for good",
       flagged(file_history({Version{1, kNow - 90, kNow - 90, 5, 0, false, std::nullopt}}), false,
               false, true, std::nullopt),
       kHead + "     1  first saved 1 minute ago        5 bytes  stays for good\n" +
           "It was on a drive that isn't plugged in, so there's no telling what's become of it. "
           "The last copy stays for good.\n"},
  };
  for (const Case& c : cases) {
    // The whole text is compared, so column widths, the order of the notes and the final newline
    // are all held fixed.
    EXPECT_EQ(versions_text(c.history, kNow, c.here), c.said) << c.name;
  }
}

// A path that is a folder now: the versions are the file's that was saved
// there, and the last line says so and what brings one back.
TEST(VersionsText, AFileThatIsAFolderNow) {
  using history::Version;
  // This version isn't flagged as the newest copy, so its line gives the purge date and only the
  // last line speaks of the folder.
  const history::FileHistory h =
      file_history({Version{2, kNow - kDay, kNow - kHour, 20, 0, false, kMay1}});
  const std::string folder_line =
      "/Users/ann/letter.txt is a folder now; these versions are of the file saved there before. "
      "`ferrolune restore /Users/ann/letter.txt --to <folder> --at <number>` brings one back.\n";
  // No file is passed as being here, since a folder has taken the path. The path itself goes in as
  // the last argument, and the closing line and its restore command are built from it.
  EXPECT_EQ(versions_text(h, kNow, std::nullopt, "/Users/ann/letter.txt"),
            "The number is the newest snapshot that holds each version, as `--at` takes it.\n"
            "     2  first saved 1 day ago          20 bytes  stays until at least 2027-05-01\n" +
                folder_line);
  // Made a folder since the last backup, which still holds the file.
  const history::FileHistory newest =
      file_history({Version{2, kNow - kDay, kNow - kHour, 20, 0, true, std::nullopt}});
  // With the flag set, the remark names the folder instead of saying that the file isn't there
  // now.
  EXPECT_EQ(versions_text(newest, kNow, std::nullopt, "/Users/ann/letter.txt"),
            "The number is the newest snapshot that holds each version, as `--at` takes it.\n"
            "     2  first saved 1 day ago          20 bytes  the newest copy; a folder is there "
            "now\n" +
                folder_line);
}

TEST(SearchText, HitsTheirRemarksAndWhatIsMissing) {
  using history::Hit;
  // The other hits are copies of this one with a few fields changed, so each remark can be traced
  // to the field that causes it. On its own it gets no remark.
  Hit file;
  file.path = "/Users/ann/letter.txt";
  file.size = 12'000;
  file.seq = 5;
  file.time = kNow - 3 * kDay;
  // Copied before any flag is set. Being a folder shows only as the slash added to its path, and
  // its size is printed like a file's.
  Hit folder = file;
  folder.path = "/Users/ann/Letters";
  folder.dir = true;
  Hit both = file;  // deleted wins over left
  both.deleted = both.left = true;
  Hit left = file;
  left.left = true;
  // A time of its own shows that "not backed up since" is worked out from this hit and not from
  // the three days of the others.
  left.time = kNow - 2 * kHour;
  Hit away = file;
  away.away = true;
  Hit small = file;
  small.path = "/Users/ann/todo.txt";
  small.size = 7;
  // The remark takes its wording from `dir`, which says what was saved: false gives "a folder now;
  // this file", and true, in the next hit, gives "a file now; this folder".
  Hit was_file = file;  // a folder of its name is there now
  was_file.kind_changed = true;
  Hit was_folder = folder;
  was_folder.kind_changed = true;
  struct Case {
    std::string name;
    history::Found found;
    std::string said;
  };
  // Hits are printed in the order given, without sorting. In the first case the total equals the
  // eight hits, so no "more" line follows. An empty result blames the whole backup only if no
  // other computer is named, because otherwise just this computer's files were looked through.
  const Case cases[] = {
      {"each remark",
       found_of({file, folder, both, left, away, small, was_file, was_folder}, 8, 0),
       "     12 KB  /Users/ann/letter.txt\n"
       "     12 KB  /Users/ann/Letters/\n"
       "     12 KB  /Users/ann/letter.txt  (deleted, last seen 3 days ago, snapshot 5)\n"
       "     12 KB  /Users/ann/letter.txt  (still on this computer, not backed up since 2 hours "
       "ago, snapshot 5)\n"
       "     12 KB  /Users/ann/letter.txt  (on a drive that isn't plugged in, last seen 3 days "
       "ago, snapshot 5)\n"
       "   7 bytes  /Users/ann/todo.txt\n"
       "     12 KB  /Users/ann/letter.txt  (a folder now; this file was last seen 3 days ago, "
       "snapshot 5)\n"
       "     12 KB  /Users/ann/Letters/  (a file now; this folder was last seen 3 days ago, "
       "snapshot 5)\n"},
      {"more than shown, folders unread, and the computer not looked through",
       found_of({file}, 41, 2, {{"studio", "4"}}),
       "     12 KB  /Users/ann/letter.txt\n"
       "And 40 more. A longer name narrows it down.\n"
       "2 folders couldn't be read, so something could be missing from this list. `ferrolune "
       "check` looks into why.\n"
       "studio also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
       "4` looks through its newest.\n"},
      {"nothing anywhere", found_of({}, 0, 0), "Nothing in this backup has that name.\n"},
      {"nothing here, another computer",
       found_of({}, 0, 0, {{"studio", "4"}}),
       "Nothing this computer has saved has that name.\n"
       "studio also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
       "4` looks through its newest.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_text(c.found, kNow), c.said) << c.name;
}

TEST(ActivityText, EachKindOfEntry) {
  // Counts and lists are independent and printed as they are: the heading says 3 files although
  // two are listed and 2 more are counted. Megabytes are rounded to whole ones with ties going to
  // the even number, so 2'500'000 new bytes and the file of 1'500'000 both read "2 MB".
  activity::Entry pass = entry(kNow - 2 * kHour, "backup");
  pass.seq = 12;
  pass.files_saved = 3;
  pass.bytes_new = 2'500'000;
  pass.files_skipped = 4;
  pass.errors = 1;
  pass.saved = {{"/Users/ann/a.txt", 1'500'000}, {"/Users/ann/b.txt", 7}};
  pass.saved_not_listed = 2;
  pass.problems = {{"/Users/ann/locked", "it couldn't be read"}};
  // The folder holds a single file, which checks the singular "1 file" in the line.
  pass.left = {{"/Users/ann/node_modules", "dependencies", 1, 20'000}};
  pass.left_not_listed = 5;
  // With no snapshot number and no counts, the heading says that nothing new was saved and still
  // prints both zeros.
  activity::Entry nothing_new = entry(kNow - kDay, "backup");
  activity::Entry skipped = entry(kNow - 2 * kDay, "skipped");
  // Of the three numbers only the last two are printed, as 120 files and 4 MB. The 3 appears
  // nowhere in the text.
  skipped.reasons = {{"caches", 3, 120, 4'000'000}};
  activity::Entry kept_out = entry(kNow - 3 * kDay, "kept_out");
  kept_out.kept_out = {{"/Users/ann/VMs", "too big", 2, 90'000'000'000}};
  activity::Entry upkeep = entry(kNow - 4 * kDay, "upkeep");
  upkeep.note = "Tidied up.";
  // An entry of this kind without a note still gets its line, with nothing after the colon and the
  // space.
  activity::Entry bare = entry(kNow - 5 * kDay, "update");

  EXPECT_EQ(activity_text({pass, nothing_new, skipped, kept_out, upkeep, bare}, kNow),
            "2 hours ago: Snapshot 12: 3 files, 2 MB new, 4 left out, 1 error.\n"
            "    saved /Users/ann/a.txt (2 MB)\n"
            "    saved /Users/ann/b.txt (7 bytes)\n"
            "    and 2 more\n"
            "    /Users/ann/locked: it couldn't be read\n"
            "    left the backup: /Users/ann/node_modules (dependencies, 1 file, 20 KB)\n"
            "    and 5 more left\n"
            "1 day ago: Nothing new saved, 0 left out, 0 errors.\n"
            "2 days ago: Counted what's skipped.\n"
            "    caches: 120 files, 4 MB\n"
            "3 days ago: New folders that aren't being backed up.\n"
            "    /Users/ann/VMs (too big, 2 files, 90 GB)\n"
            "4 days ago: Tidied up.\n"
            "5 days ago: \n");
  EXPECT_EQ(activity_text({}, kNow), "Nothing yet.\n");
}

}  // namespace
}  // namespace ferrolune::main
