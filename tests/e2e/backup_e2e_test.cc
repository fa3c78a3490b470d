// Backing up from the command line with no agent running, as a throwaway
// user: the pass runs in the front end's own process, shows its progress on
// standard error, and ends with a summary, or one JSON line for the app.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>

#include "base/state_names.h"
#include "cli/commands/backup_now.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/repo/notes.h"
#include "core/repo/snapshot.h"
#include "tests/e2e/computer.h"

namespace ferrolune::testing {
namespace {

// Each test lays down its files first and calls give_home_to last, just before the program runs as
// the throwaway user; files added later, such as a note, need that call again.
class Backing : public Computer {
 protected:
  // The bytes come from a seeded generator, so the same seed and size give the same content and
  // different seeds keep files distinct. Random data also hardly compresses, which lets a test
  // expect about as many new bytes as it wrote.
  void write(const fs::path& path, size_t bytes, uint32_t seed = 1) {
    fs::create_directories(path.parent_path());
    std::mt19937 random(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << data;
  }
  void set_up() {
    ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  }
  // Joins the log files in whatever order the directory yields them, so search the result only for
  // text that lies within one file.
  std::string log_text() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(state() / "logs")) {
      std::ifstream in(entry.path());
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
};

TEST_F(Backing, AForegroundPassShowsProgressThenTheSummary) {
  set_up();
  // Big enough that the pass outlasts a few progress ticks.
  write(home() / "Documents/big.bin", 48'000'000);
  std::ofstream(home() / "Documents/note.txt") << "one";
  give_home_to(*user_);

  Terminal t(*user_, {"backup-now", "--full"});
  int status = t.finish();
  ASSERT_EQ(status, 0) << t.screen();
  const std::string& screen = t.screen();
  // Each update starts with a carriage return to redraw the same terminal line, and the three
  // trailing spaces cover what a longer earlier update left behind. The optional letter lets both
  // "B" and "MB" match.
  std::regex progress(R"(\r\d+ files, [0-9.]+ [KMGT]?B read, [0-9.]+ [KMGT]?B new, [0-9.]+ [KMGT]?B uploaded   )");
  EXPECT_TRUE(std::regex_search(screen, progress)) << screen;
  // The leading line break ends the progress line, and the closing anchor makes the summary the
  // last thing on screen. "Done in 3.2s. 2 files, 48.0 MB protected, 48.0 MB new." would match.
  std::regex done(R"(\r\nDone in \d+\.\ds\. \d+ files, [0-9.]+ [KMGT]?B protected, [0-9.]+ [KMGT]?B new\.\r\n$)");
  EXPECT_TRUE(std::regex_search(screen, done)) << screen;
  EXPECT_EQ(screen.find("couldn't be read"), std::string::npos);

  // The log says what happened, but names no path of the person's.
  std::string log = log_text();
  // This match also proves that the log was read at all; on empty text the two absence checks
  // below would pass for nothing.
  EXPECT_NE(log.find("snapshot 1: "), std::string::npos) << log;
  EXPECT_EQ(log.find(home().string()), std::string::npos) << log;
  EXPECT_EQ(log.find("big.bin"), std::string::npos) << log;
}

TEST_F(Backing, ForTheAppOneJsonLineAndNoProgress) {
  set_up();
  write(home() / "Documents/a.bin", 4'000'000);
  give_home_to(*user_);

  // Run on one core, as on a small machine: the pass's workers outnumber
  // the cores, and still nothing but the line is written.
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first core this process may use, since core 0 may be outside its set: with cores 2
  // and 3 allowed, it picks 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // The mask is inherited across fork and exec, so pinning the calling thread pins the program it
  // starts.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  auto r = run_with_input(*user_, {"backup-now", "--json"}, "");
  // Restored before the result is checked, so that a failed assertion can't leave later tests
  // pinned to one core.
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Needed before the next check: on empty output, find gives npos and size() - 1 wraps to the
  // same value, so they would compare equal.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  auto stats = json::deserialize_json<repo::SnapshotStats>(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(stats) << r.out;
  EXPECT_GE(stats->files, 1u);
  EXPECT_GE(stats->new_bytes, 4'000'000u);
}

TEST_F(Backing, UnreadableItemsAreCountedAndTheFirstTenListed) {
  set_up();
  for (int i = 0; i < 12; ++i) {
    fs::path file = home() / "Locked" / ("f" + std::to_string(i));
    write(file, 10, i);
  }
  give_home_to(*user_);
  for (int i = 0; i < 12; ++i) {
    fs::permissions(home() / "Locked" / ("f" + std::to_string(i)), fs::perms::none);
  }

  Terminal t(*user_, {"backup-now"});
  // Unreadable files don't fail the pass: it still exits with 0.
  EXPECT_EQ(t.finish(), 0) << t.screen();
  const std::string& screen = t.screen();
  const std::string said =
      "12 files or folders couldn't be read, so the backup keeps any earlier versions of them. "
      "The next full walk tries again: run `ferrolune backup-now --full`, or wait for the weekly "
      "one.\r\n";
  size_t at = screen.find(said);
  ASSERT_NE(at, std::string::npos) << screen;
  std::string items = screen.substr(at + said.size());
  // One listed item: two spaces, the path, a colon and a reason. Any of f0 to f11 may appear, but
  // only ten of the twelve.
  std::regex item(R"(  [^\r\n]*/Locked/f\d+: [^\r\n]+\r\n)");
  size_t lines = std::distance(std::sregex_iterator(items.begin(), items.end(), item),
                               std::sregex_iterator());
  EXPECT_EQ(lines, 10u) << items;
}

// Restores `path` at a terminal into `dest`; the exit status.
int restore_at_terminal(const ThrowawayUser& user, const fs::path& path, const fs::path& dest,
                        std::string* screen) {
  Terminal t(user, {"restore", path.string(), "--to", dest.string()});
  int status = t.finish();
  *screen = t.screen();
  return status;
}

TEST_F(Backing, ABackupFoundInsideALeftOutFolderIsSavedOnceNoted) {
  set_up();
  const fs::path app = home() / "Code/app";
  const fs::path repo = app / "node_modules/mine/.git";
  write(app / "node_modules/mine/index.js", 100, 2);
  write(app / "node_modules/pkg/index.js", 100, 3);
  fs::create_directories(repo);
  std::ofstream(repo / "HEAD") << "ref: refs/heads/main\n";
  std::ofstream(app / "package.json") << "{}";
  give_home_to(*user_);

  // Before the note, node_modules is left out whole.
  std::string screen;
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);
  // Exit status 1 is the sign that the snapshot doesn't hold the path.
  EXPECT_EQ(restore_at_terminal(*user_, repo, home() / "Before", &screen), 1) << screen;

  auto keys = keychain::load_keys(home());
  ASSERT_TRUE(keys) << keys.error().full();
  json::Value noted = json::Value::array({repo.string()});
  ASSERT_TRUE(repo::write_note(state(), names::note::kNestedRepositories, *keys,
                               json::write_compact(noted)));
  // The note was written by the test's own process, so the home is handed over again before the
  // next pass.
  give_home_to(*user_);

  auto r = run_with_input(*user_, {"backup-now"}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(restore_at_terminal(*user_, repo, home() / "After", &screen), 0) << screen;
  auto head = find_below(home() / "After", "HEAD");
  ASSERT_TRUE(head) << screen;
  std::ifstream in(*head);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ref: refs/heads/main\n");
  // Only the repository is kept: the rest of node_modules stays left out.
  for (const fs::path& out : {app / "node_modules/mine/index.js", app / "node_modules/pkg"}) {
    EXPECT_EQ(restore_at_terminal(*user_, out, home() / "Other", &screen), 1)
        << out << "\n" << screen;
  }
}

TEST_F(Backing, PendingWordsRefuseBeforeAnything) {
  init_with_words_pending(home() / "b");
  // A fatal failure inside the helper returns only from the helper, so the test has to stop
  // itself.
  if (HasFatalFailure()) return;

  auto r = run_with_input(*user_, {"backup-now"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + std::string(main::kWordsFirst) + "\n");
  // A pass writes its log under this folder, so its absence shows that the refusal came before one
  // began.
  EXPECT_FALSE(fs::exists(state() / "logs"));
}

}  // namespace
}  // namespace ferrolune::testing
