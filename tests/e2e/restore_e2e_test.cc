// Listing snapshots and restoring from the command line with no agent
// running, as a throwaway user at a terminal: the work is done in the front
// end's own process and what comes back is byte for byte what was saved.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "cli/commands/restore.h"
#include "cli/commands/snapshots.h"
#include "cli/console/gate.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"

namespace ferrolune::testing {
namespace {

class Restoring : public Computer {
 protected:
  int at_terminal(const std::vector<std::string>& args, std::string* screen) {
    Terminal t(*user_, args);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }
};

TEST_F(Restoring, TwoPassesListedNewestFirstAndRestoredByteForByte) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  fs::create_directories(home() / "Documents/deep");
  std::ofstream(home() / "Documents/letter.txt") << "first draft";
  std::ofstream(home() / "Documents/deep/photo.raw", std::ios::binary)
      << std::string(300'000, '\x7f') << "end";
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  std::ofstream(home() / "Documents/letter.txt") << "second draft, longer";
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;

  ASSERT_EQ(at_terminal({"snapshots"}, &screen), 0) << screen;
  // A loaded machine can take a minute over the passes.
  std::regex lines(R"(     2  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  \d+ files\r\n)"
                   R"(     1  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  \d+ files\r\n)");
  EXPECT_TRUE(std::regex_match(screen, lines)) << screen;

  // One file, from the newest snapshot and from the first.
  const fs::path out = home() / "Restored";
  ASSERT_EQ(at_terminal({"restore", (home() / "Documents/letter.txt").string(), "--to",
                         (out / "now").string()},
                        &screen),
            0)
      << screen;
  EXPECT_EQ(summary_of(screen), "Restored 1 file, 0 KB.\r\n");
  auto now = find_below(out / "now", "letter.txt");
  ASSERT_TRUE(now) << screen;
  EXPECT_EQ(read(*now), "second draft, longer");
  ASSERT_EQ(at_terminal({"restore", (home() / "Documents/letter.txt").string(), "--to",
                         (out / "then").string(), "--at", "1"},
                        &screen),
            0)
      << screen;
  auto then = find_below(out / "then", "letter.txt");
  ASSERT_TRUE(then) << screen;
  EXPECT_EQ(read(*then), "first draft");

  // A whole folder, into a relative destination made absolute.
  ASSERT_EQ(at_terminal({"restore", (home() / "Documents").string(), "--to",
                         (out / "folder").string()},
                        &screen),
            0)
      << screen;
  auto photo = find_below(out / "folder", "photo.raw");
  ASSERT_TRUE(photo) << screen;
  EXPECT_EQ(read(*photo), read(home() / "Documents/deep/photo.raw"));
}

TEST_F(Restoring, RefusalsAndAnEmptyBackup) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  std::string screen;
  // Nothing saved yet: a person is told so, and the app gets an empty list.
  ASSERT_EQ(at_terminal({"snapshots"}, &screen), 0) << screen;
  EXPECT_EQ(screen, "No snapshots yet. The first is made when a backup finishes.\r\n");
  ASSERT_EQ(at_terminal({"snapshots", "--json"}, &screen), 0) << screen;
  EXPECT_EQ(screen, "[]\r\n");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"restore", "--to", (home() / "x").string(), "--at", "7"}, "no snapshot 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at_terminal(c.args, &screen), 1);
    EXPECT_EQ(screen, "Error: " + c.error + "\r\n") << c.args.back();
  }
  // From a script, without a terminal: refused.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"snapshots"},
        std::vector<std::string>{"restore", "--to", (home() / "x").string()}}) {
    auto r = run_with_input(*user_, args, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + std::string(main::kNotTheApp) + "\n") << args[0];
  }
  EXPECT_FALSE(fs::exists(home() / "x"));
}

// A number two computers share is spelled; every snapshot another computer
// saved names it, so that its few files don't read as this computer's
// backup shrunk. An agent that doesn't say which are this computer's leaves
// only the shared numbers to name.
TEST(SnapshotLines, AnotherComputersSnapshotsNameIt) {
  const std::vector<repo::Snapshot> list = {
      saved(1, "aaaaaaaa11111111aaaaaaaa11111111", "studio", 622),
      saved(2, "bbbbbbbb22222222bbbbbbbb22222222", "studio", 3),
      saved(2, "cccccccc33333333cccccccc33333333", "laptop", 3),
      saved(3, "dddddddd44444444dddddddd44444444", "lap\ntop", 2),
  };
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> own;
    std::string said;
  };
  const Case cases[] = {
      {"studio's own", std::vector<std::string>{list[0].id, list[1].id},
       "     3  just now             2.5 GB  2 files  from lap\\ntop\n"
       "2/cccccccc  just now             2.5 GB  3 files  from laptop\n"
       "2/bbbbbbbb  just now             2.5 GB  3 files\n"
       "     1  just now             2.5 GB  622 files\n"},
      {"none of them this computer's", std::vector<std::string>{},
       "     3  just now             2.5 GB  2 files  from lap\\ntop\n"
       "2/cccccccc  just now             2.5 GB  3 files  from laptop\n"
       "2/bbbbbbbb  just now             2.5 GB  3 files  from studio\n"
       "     1  just now             2.5 GB  622 files  from studio\n"},
      {"an agent that doesn't say", std::nullopt,
       "     3  just now             2.5 GB  2 files\n"
       "2/cccccccc  just now             2.5 GB  3 files  from laptop\n"
       "2/bbbbbbbb  just now             2.5 GB  3 files  from studio\n"
       "     1  just now             2.5 GB  622 files\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(main::snapshot_lines(list, c.own), c.said) << c.name;
}

TEST(RestoreText, WhatARestoreSays) {
  struct Case {
    restore::Outcome outcome;
    std::optional<std::string> from;
    std::optional<std::string> note;
    std::string said;
  };
  const Case cases[] = {
      {restore::Done{1, 20, 0}, std::nullopt, std::nullopt, "Restored 1 file, 0 KB.\n"},
      {restore::Done{1, 20, 0, 1}, std::nullopt, std::nullopt,
       "Restored 1 file, 0 KB; 1 that was there was replaced.\n"},
      {restore::Done{12, 3'000'000, 1, 2}, std::nullopt, std::nullopt,
       "Restored 12 files, 3 MB; 2 that were there were replaced.\n"
       "1 of them kept changing while they were backed up, so may hold two moments at once. "
       "Open them to check.\n"},
      {restore::Done{3, 2'000'000, 2}, "studio", "A note.",
       "This computer has no backups of its own, so this is the latest from studio.\n"
       "A note.\n"
       "Restored 3 files, 2 MB.\n"
       "2 of them kept changing while they were backed up, so may hold two moments at once. "
       "Open them to check.\n"},
      // Links are counted too, without a size of their own when alone.
      {restore::Done{0, 0, 0, 0, 1}, std::nullopt, std::nullopt, "Restored 1 link.\n"},
      {restore::Done{12, 3'000'000, 0, 0, 2}, std::nullopt, std::nullopt,
       "Restored 12 files and 2 links, 3 MB.\n"},
      // Files found as saved are told apart from those written.
      {restore::Done{5'516, 9'000'000, 0, 1, 0, 5'504, 7'000'000}, std::nullopt, std::nullopt,
       "Restored 12 files, 2 MB; 1 that was there was replaced; 5504 files were already as "
       "saved.\n"},
      {restore::Done{3, 300, 0, 0, 2, 3, 300}, std::nullopt, std::nullopt,
       "Restored 2 links; 3 files were already as saved.\n"},
      {restore::Done{5'516, 9'000'000, 0, 0, 0, 5'516, 9'000'000}, std::nullopt, std::nullopt,
       "All 5516 files were already as saved, so nothing was written.\n"},
      {restore::Done{1, 20, 0, 0, 0, 1, 20}, std::nullopt, std::nullopt,
       "The 1 file was already as saved, so nothing was written.\n"},
      // Links found as saved are told with the files found as saved, and
      // only the links made are said to be restored.
      {restore::Done{5'522, 9'000'000, 0, 0, 117, 5'521, 8'999'993, 116}, std::nullopt,
       std::nullopt,
       "Restored 1 file and 1 link, 0 KB; 5521 files and 116 links were already as saved.\n"},
      {restore::Done{2, 200, 0, 0, 1, 0, 0, 1}, std::nullopt, std::nullopt,
       "Restored 2 files, 0 KB; 1 link was already as saved.\n"},
      {restore::Done{3, 300, 0, 0, 2, 3, 300, 1}, std::nullopt, std::nullopt,
       "Restored 1 link; 3 files and 1 link were already as saved.\n"},
      {restore::Done{5'516, 9'000'000, 0, 0, 4, 5'516, 9'000'000, 4}, std::nullopt, std::nullopt,
       "All 5516 files and 4 links were already as saved, so nothing was written.\n"},
      {restore::Done{0, 0, 0, 0, 1, 0, 0, 1}, std::nullopt, std::nullopt,
       "The 1 link was already as saved, so nothing was written.\n"},
      {restore::Waiting{4, 9}, std::nullopt, std::nullopt,
       "Part of this is in deep storage. 4 of 9 pieces have been requested.\n"
       "It takes up to 48 hours. Run this same command again then.\n"},
      // The files that may hold two moments are named, the first few of
      // them; their names are shown as `ls` shows them.
      {restore::Done{3, 2'000'000, 1, 0, 0, 0, 0, 0, {"/tmp/out/notes/diary.txt"}}, std::nullopt,
       std::nullopt,
       "Restored 3 files, 2 MB.\n"
       "1 of them kept changing while they were backed up, so may hold two moments at once. "
       "Open them to check:\n"
       "  /tmp/out/notes/diary.txt\n"},
      {restore::Done{9, 9'000, 7, 0, 0, 0, 0, 0, {"/o/a", "/o/b", "/o/c\nd", "/o/e", "/o/f"}},
       std::nullopt, std::nullopt,
       "Restored 9 files, 9 KB.\n"
       "7 of them kept changing while they were backed up, so may hold two moments at once. "
       "Open them to check:\n"
       "  /o/a\n  /o/b\n  /o/c\\nd\n  /o/e\n  /o/f\n  and 2 more\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(main::restore_text(c.outcome, c.from, c.note), c.said);
  }
}

}  // namespace
}  // namespace ferrolune::testing
