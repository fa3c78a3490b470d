// Checking and pruning from the command line with no agent running, as a
// throwaway user: a sound backup checks out, a flipped byte in a pack is
// found and ends the command with status 1, and a prune is listed in the
// activity.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>

#include "agent/shared/accept.h"
#include "cli/commands/footprint.h"
#include "cli/console/gate.h"
#include "cli/commands/check.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"

namespace ferrolune::testing {
namespace {

// Backs up one large file, then checks, prunes and damages the backup in that order: the sound
// check shows that a later failure comes from the damage alone, and the prune runs first so that
// the pack picked for damage is one it left in place.
TEST_F(Computer, CheckFindsAFlippedByteAndPruneRuns) {
  const fs::path backup = home() / "Backups/ferrolune";
  ASSERT_EQ(init_local(backup).size(), 24u) << last_screen_;
  // A fixed seed gives the same bytes on every run, and random bytes don't shrink under
  // compression, so the backup has to hold a file big enough for the size and offset used further
  // down.
  std::mt19937 random(7);
  std::string data(2'000'000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  fs::create_directories(home() / "Documents");
  std::ofstream(home() / "Documents/data.bin", std::ios::binary) << data;
  give_home_to(*user_);
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);

  auto sound = run_with_input(*user_, {"check", "--sample", "1"}, "");
  EXPECT_EQ(sound.status, 0) << sound.err;
  // The text starts at the space after the number, so the count of pieces isn't pinned; the
  // verdict has to follow on the very next line.
  EXPECT_NE(sound.out.find(" pieces decrypted and verified.\nEverything checks out.\n"),
            std::string::npos)
      << sound.out;

  // One pass has left one snapshot and nothing to displace it, hence 0 removed. `rfind` with
  // position 0 can match only at the start, so this is a prefix test and what follows the "and"
  // stays open.
  auto pruned = run_with_input(*user_, {"prune"}, "");
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out.rfind("Removed 0 snapshots and ", 0), 0u) << pruned.out;

  fs::path pack = biggest_file(backup);
  // More than 1,000,000 bytes also guarantees that offset 500,000 lies inside the file, so the
  // write below changes a byte and never lengthens the pack.
  ASSERT_GT(fs::file_size(pack), 1'000'000u) << pack;
  {
    // Opening with both `in` and `out` and no `trunc` keeps the rest of the pack. The block closes
    // the stream, and so flushes the byte, before the next check reads the file.
    std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(500'000);
    char c = 0;
    f.read(&c, 1);
    // Reading moved the shared file position to 500,001, and a file stream needs a seek between a
    // read and a write anyway. XOR with 0x01 then changes the byte whatever it was, for example
    // 0x41 to 0x40.
    f.seekp(500'000);
    c = static_cast<char>(c ^ 0x01);
    f.write(&c, 1);
  }
  auto broken = run_with_input(*user_, {"check", "--sample", "1"}, "");
  // Damage is a finding, not a failure of the command: the status is 1, but the report goes to
  // standard output and standard error carries no "Error:".
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_NE(broken.out.find("Problems: "), std::string::npos) << broken.out;
  EXPECT_EQ(broken.out.find("Everything checks out."), std::string::npos);
  EXPECT_EQ(broken.err.find("Error:"), std::string::npos) << broken.err;
}

// A prune run here, with no agent, is listed in `activity` as the agent's
// prunes are: three passes in a few seconds leave one or two snapshots of
// an hour that the newest of it displaced.
TEST_F(Computer, APruneWithoutTheAgentIsListedInActivity) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  fs::create_directories(home() / "Documents");
  for (const char* draft : {"first", "second", "third"}) {
    // Opening the stream truncates the letter, so each pass meets new content under the same path.
    std::ofstream(home() / "Documents/letter.txt") << draft << " draft";
    give_home_to(*user_);
    ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);
  }
  const RunResult pruned = run_with_input(*user_, {"prune"}, "");
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  // The match points into `pruned.out` rather than copying it, so `pruned` has to outlive
  // `removed`, which is read again below.
  std::smatch removed;
  ASSERT_TRUE(std::regex_search(pruned.out, removed, std::regex("^Removed ([12]) snapshots? ")))
      << pruned.out;
  Terminal activity(*user_, {"activity"});
  EXPECT_EQ(activity.finish(), 0) << activity.screen();
  // The count comes from what the prune itself printed, so both places must agree. Stopping at
  // "snapshot" fits 1 snapshot as well as 2 snapshots.
  EXPECT_NE(activity.screen().find(": Pruned as asked: let go of " + removed[1].str() + " snapshot"),
            std::string::npos)
      << activity.screen();
}

// The `config` object holds nothing the data depends on: one damaged byte
// in it must cost no restore, and the check must say which object it is.
TEST_F(Computer, ADamagedConfigIsNamedAndCostsNoRestore) {
  const fs::path backup = home() / "Backups/ferrolune";
  ASSERT_EQ(init_local(backup).size(), 24u) << last_screen_;
  fs::create_directories(home() / "Documents");
  std::ofstream(home() / "Documents/letter.txt") << "kept whole";
  std::ofstream(home() / "Documents/photo.raw", std::ios::binary)
      << std::string(300'000, '\x7f') << "end";
  give_home_to(*user_);
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);

  const fs::path config = backup / "config";
  const std::string sound = read(config);
  // Keeps the fixed offset 20 within the object. For a size of 100 the loop damages bytes 0, 20,
  // 50 and 99, one per round.
  ASSERT_GT(sound.size(), 40u);
  for (size_t at : {size_t{0}, size_t{20}, sound.size() / 2, sound.size() - 1}) {
    SCOPED_TRACE(at);
    // Each round starts from the sound bytes, so exactly one byte is wrong at a time and the
    // damage doesn't add up.
    std::string damaged = sound;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << damaged;

    // A folder for each offset, so a file restored in an earlier round can't pass for this
    // round's.
    const fs::path out = home() / ("Restored-" + std::to_string(at));
    Terminal restore(*user_, {"restore", (home() / "Documents").string(), "--to", out.string()});
    EXPECT_EQ(restore.finish(), 0) << restore.screen();
    auto photo = find_below(out, "photo.raw");
    ASSERT_TRUE(photo) << restore.screen();
    EXPECT_EQ(read(*photo), read(home() / "Documents/photo.raw"));
    EXPECT_EQ(read(photo->parent_path() / "letter.txt"), "kept whole");

    auto checked = run_with_input(*user_, {"check", "--sample", "1"}, "");
    EXPECT_EQ(checked.status, 1) << checked.err;
    // Nothing missing and no pack gone, with one corrupt object listed by name: the data is whole
    // although the command exits with 1.
    EXPECT_NE(checked.out.find("Problems: 0 missing, 0 packs gone, 1 corrupt.\n  config: "),
              std::string::npos)
        << checked.out << checked.err;
    EXPECT_EQ(checked.err.find("Error:"), std::string::npos) << checked.err;
    // Opening wrote nothing to storage: the damage is still there to see.
    EXPECT_EQ(read(config), damaged);
  }
  // With the sound bytes back the check passes again, so the damaged `config` was all that it had
  // objected to.
  std::ofstream(config, std::ios::binary | std::ios::trunc) << sound;
  EXPECT_EQ(run_with_input(*user_, {"check"}, "").status, 0);
}

// Covers commands that accept a changed situation, when there is none to accept, and then the
// listing and giving back of the cache, first with storage in reach and then without. The backup
// is moved away last because the steps before it run against it in place.
TEST_F(Computer, AcceptingAndGivingBackTheCache) {
  const fs::path backup = home() / "Backups/ferrolune";
  ASSERT_EQ(init_local(backup).size(), 24u) << last_screen_;
  std::ofstream(home() / "note.txt") << "kept";
  give_home_to(*user_);
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);

  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"trust"}, "Error: " + std::string(daemon::kNothingToTrust) + "\r\n"},
      {{"trust-clock"}, "Error: " + std::string(daemon::kClockNotDoubted) + "\r\n"},
      {{"continue-as-this-mac"}, "Error: " + std::string(daemon::kNotACopy) + "\r\n"},
  };
  // Nothing waits for any of them here.
  for (const Case& c : cases) {
    // The whole screen is compared, and a terminal turns each newline into "\r\n"; the piped run
    // below ends its message in a plain "\n".
    Terminal t(*user_, c.args);
    EXPECT_EQ(t.finish(), 1) << t.screen();
    EXPECT_EQ(t.screen(), c.said);
    // Only a person, or the app, may accept.
    auto script = run_with_input(*user_, c.args, "");
    // Nothing is waiting here either, yet the piped run is told that it isn't the app, so that
    // refusal takes precedence over the one seen at the terminal.
    EXPECT_EQ(script.err, "Error: " + std::string(main::kNotTheApp) + "\n") << c.args[0];
  }

  auto rows = run_with_input(*user_, {"footprint"}, "");
  EXPECT_EQ(rows.status, 0) << rows.err;
  // Sizes differ from run to run, so only the shape of a row is checked: a right-aligned number, a
  // unit such as B or MB, two spaces and the label.
  EXPECT_TRUE(std::regex_search(rows.out, std::regex(R"(^ +[0-9.]+ [KMGT]?B  Index: )")))
      << rows.out;
  // The leading newline in the pattern requires at least one row above the total.
  EXPECT_TRUE(std::regex_search(rows.out, std::regex(R"(\n +[0-9.]+ [KMGT]?B  Total\n$)")))
      << rows.out;
  auto for_app = run_with_input(*user_, {"footprint", "--json"}, "");
  // The opening `[{` also shows that the list isn't empty.
  EXPECT_EQ(for_app.out.rfind("{\"items\":[{\"bytes\":", 0), 0u) << for_app.out;

  auto given = run_with_input(*user_, {"reclaim"}, "");
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.out.rfind("Gave back ", 0), 0u) << given.out;
  EXPECT_NE(given.out.find(". It comes back as it's needed.\n"), std::string::npos);

  // With storage out of reach the cache is all there is to look through.
  fs::rename(backup, home() / "Backups/moved");
  auto kept = run_with_input(*user_, {"reclaim"}, "");
  EXPECT_EQ(kept.status, 1);
  // The exact message tells this refusal from other failures that would also end with 1.
  EXPECT_EQ(kept.err, "Error: " + std::string(daemon::kCantReachForReclaim) + "\n");
}

// Calls `check_text` directly on a report filled in by hand, so no backup or user is needed. It
// covers the cut-off of the corrupt list and the lines for a rollback, unreadable objects and
// vanished ones.
TEST(CheckText, ProblemsAreCountedAndTheFirstTenCorruptListed) {
  check::CheckReport report;
  report.snapshots = 2;
  // These finds give no cause after a colon, so they aren't grouped: of the 12, packs 0 to 9 are
  // listed and the remaining 2 are only counted.
  for (int i = 0; i < 12; ++i) report.corrupt.push_back("pack " + std::to_string(i));
  report.rolled_back = "storage shows fewer snapshots than this Mac has seen";
  report.unreadable = {"snapshot a"};
  report.vanished = {"pack z"};
  bool problems = false;
  std::string text = main::check_text(report, &problems);
  EXPECT_TRUE(problems);
  EXPECT_NE(text.find("Problems: 0 missing, 0 packs gone, 12 corrupt.\n  pack 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("  pack 9\n  and 2 more\nstorage shows fewer snapshots than this Mac has "
                      "seen. It may have been rolled back."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("pack 10"), std::string::npos);
  EXPECT_NE(text.find("In storage but not readable with this key, so left out: snapshot a\n"
                      "Gone from storage, and no computer that pruned this backup said it took "
                      "it: pack z\nIf you moved or restored this backup yourself, accept "
                      "what's there with `ferrolune trust`.\n"),
            std::string::npos)
      << text;
}

// The saved files damaged packs hold pieces of, after the finds: those the
// report names, then how many more.
TEST(CheckText, TheFilesADamagedPackHoldsAreNamed) {
  check::CheckReport report;
  report.corrupt = {"packs/hot/ab/ab12: decryption failed"};
  report.damaged_files = {"/home/anna/a.txt", "/home/anna/b.txt"};
  // The total counts the named files too, so with 2 names the text ends in 5 - 2 = 3 more.
  report.damaged_files_total = 5;
  bool problems = false;
  EXPECT_EQ(main::check_text(report, &problems),
            "0 snapshots, 0 pieces referenced, 0 packs read, 0 pieces decrypted and verified.\n"
            "Problems: 0 missing, 0 packs gone, 1 corrupt.\n"
            "  packs/hot/ab/ab12: decryption failed\n"
            "Damaged packs hold pieces of these saved files, so restoring them fails until the "
            "next backup stores them again, which it does for each one whose original is still "
            "on this computer:\n"
            "  /home/anna/a.txt\n"
            "  /home/anna/b.txt\n"
            "  and 3 more\n");
}

// Finds that share a cause (storage that lost many packs at once, a wrong
// key) read as one line with their count, not a line each.
TEST(CheckText, FindsOfOneCauseAreToldOnce) {
  check::CheckReport report;
  for (int i = 0; i < 40; ++i) {
    report.corrupt.push_back("pack p" + std::to_string(i) + ": tag mismatch");
  }
  // Ends in the same cause as the 40 packs, so it joins their group: 40 + 1 = 41 finds, and 42
  // corrupt with the `config` one below, whose cause is its own and keeps its own line.
  report.corrupt.push_back("tree t1: pack p0: tag mismatch");
  report.corrupt.push_back("config: it doesn't open");
  // Four are named and the other 300 - 4 = 296 counted, whereas the two unreadable snapshots are
  // few enough to be named in full.
  for (int i = 0; i < 300; ++i) report.vanished.push_back("pack v" + std::to_string(i));
  report.unreadable = {"snapshot a", "snapshot b"};
  bool problems = false;
  // The group names its first four finds, p0 on the heading line and p1 to p3 below it. It needs
  // no "and more" line because the heading already gives the count.
  EXPECT_EQ(main::check_text(report, &problems),
            "0 snapshots, 0 pieces referenced, 0 packs read, 0 pieces decrypted and verified.\n"
            "Problems: 0 missing, 0 packs gone, 42 corrupt.\n"
            "  41 finds: tag mismatch, the first pack p0\n"
            "    pack p1\n"
            "    pack p2\n"
            "    pack p3\n"
            "  config: it doesn't open\n"
            "In storage but not readable with this key, so left out: snapshot a, snapshot b\n"
            "Gone from storage, and no computer that pruned this backup said it took it: pack v0, "
            "pack v1, pack v2, pack v3 and 296 more\n"
            "If you moved or restored this backup yourself, accept what's there with `ferrolune "
            "trust`.\n");
  EXPECT_TRUE(problems);
}

}  // namespace
}  // namespace ferrolune::testing
