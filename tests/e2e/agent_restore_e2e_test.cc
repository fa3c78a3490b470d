// Restores through the running agent, with the real binary as a throwaway
// user: the front end at a terminal asks the agent, which restores with its
// own handle. What comes back is the same tree, byte for byte, with its
// modes and times, as the front end restores without an agent; and a front
// end killed while it waits on a restore stops it, leaving only whole files
// and the restore's own temporaries (held part way at the agent's sync
// points, with the agent and its front ends forked from this program).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/sync_point.h"
#include "core/select/leftover.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/e2e/agent_computer.h"
#include "tests/e2e/forked_program.h"
#include "tests/e2e/home_files.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;
using restore::testing::walk;

void write_file(const fs::path& p, const std::string& content, mode_t mode) {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

void set_mtime(const fs::path& p, int64_t sec, long nsec) {
  const timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

class AgentRestore : public AgentComputer {
 protected:
  fs::path docs() const { return home() / "Documents"; }
  // Where a restore of everything into `dest` puts the documents.
  fs::path docs_in(const fs::path& dest) const { return dest / docs().relative_path(); }

  int at_terminal(const std::vector<std::string>& args, std::string* screen = nullptr) {
    Terminal t(*user_, args);
    int status = t.finish();
    if (screen) *screen = t.screen();
    return status;
  }
  void backed_up() {
    give_home_to(*user_);
    std::string screen;
    ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  }
};

TEST_F(AgentRestore, ThroughTheAgentTheSameTreeComesBack) {
  fs::create_directories(docs() / "deep/deeper");
  fs::create_directories(docs() / "nothing");
  write_file(docs() / "letter.txt", "dear reader", 0640);
  write_file(docs() / "empty.txt", "", 0600);
  write_file(docs() / "deep/photo.raw", random_bytes(700'000, 7), 0600);
  write_file(docs() / "deep/run.sh", "#!/bin/sh\necho hi\n", 0755);
  write_file(docs() / "deep/deeper/notes.md", random_bytes(5'000, 9), 0644);
  fs::create_symlink("letter.txt", docs() / "link");
  set_mtime(docs() / "letter.txt", 1'600'000'000, 123'456'789);
  set_mtime(docs() / "deep/photo.raw", 1'500'000'000, 1);
  set_mtime(docs() / "deep/deeper", 1'400'000'000, 999'999'999);
  fs::permissions(docs() / "nothing", fs::perms(0700));
  set_mtime(docs() / "deep", 1'450'000'000, 42);
  ASSERT_NO_FATAL_FAILURE(backed_up());
  const auto original = walk(docs());

  // Without an agent, the front end restores in its own process.
  std::string here_one, here_all;
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--at", "1", "--to", (home() / "here").string()},
                        &here_one), 0) << here_one;
  ASSERT_EQ(at_terminal({"restore", "--at", "1", "--to", (home() / "here-all").string()}, &here_all), 0)
      << here_all;

  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  std::string there_one, there_all;
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--at", "1", "--to", (home() / "there").string()},
                        &there_one), 0) << there_one;
  ASSERT_EQ(at_terminal({"restore", "--at", "1", "--to", (home() / "there-all").string()}, &there_all), 0)
      << there_all;
  // The agent restored them: the single path is in its log.
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);

  EXPECT_EQ(summary_of(there_one), summary_of(here_one));
  EXPECT_EQ(summary_of(there_all), summary_of(here_all));
  EXPECT_EQ(walk(home() / "here" / "Documents"), original);
  EXPECT_EQ(walk(home() / "there" / "Documents"), original);
  EXPECT_EQ(walk(docs_in(home() / "here-all")), original);
  EXPECT_EQ(walk(docs_in(home() / "there-all")), original);
}

TEST_F(AgentRestore, AFrontEndKilledWhileItWaitsStopsTheRestore) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "the restore is held at sync points";
  fs::create_directories(docs() / "big");
  constexpr int kFiles = 16;
  for (int i = 0; i < kFiles; ++i) {
    write_file(docs() / "big" / ("part-" + std::to_string(i)), random_bytes(3 << 20, i + 1), 0644);
  }
  ASSERT_NO_FATAL_FAILURE(backed_up());
  const auto original = walk(docs());

  // The agent and its front ends run this program's code, so that the
  // restore can be held where it is part way.
  ForkedProgram agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  const auto forked = [&](const std::vector<std::string>& args, std::string* screen) {
    ForkedProgram front_end(*user_, args);
    int status = front_end.finish();
    *screen = front_end.terminal().screen();
    return status;
  };
  const fs::path out = home() / "out";
  {
    // Every restore thread stops once it wrote a blob; then the front end
    // goes away, and once the agent saw it gone the threads go on.
    ASSERT_TRUE(agent.hold("restore.blob_written"));
    ForkedProgram waiting(*user_, {"restore", "--to", out.string()});
    ASSERT_TRUE(agent.wait_until_reached("restore.blob_written")) << log();
    ::kill(waiting.pid(), SIGKILL);
    EXPECT_EQ(waiting.finish(), 128 + SIGKILL) << waiting.terminal().screen();
    ASSERT_TRUE(agent.wait_until_reached("restore.asker_gone")) << log();
    ASSERT_TRUE(agent.release("restore.blob_written"));
  }
  // Another restore is refused until the first has ended.
  std::string second;
  for (;;) {
    int status = forked({"restore", "--to", (home() / "second").string()}, &second);
    if (second.find("a restore is already running") == std::string::npos) {
      EXPECT_EQ(status, 0) << second;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(walk(docs_in(home() / "second")), original);

  // It stopped part way: what is there is whole, or the restore's own
  // temporaries, never a half-written file under its final name.
  int whole = 0, temporaries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(docs_in(out))) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (restore::is_leftover_name(name)) {
      ++temporaries;
      continue;
    }
    const std::string rel = fs::relative(entry.path(), docs_in(out)).string();
    ASSERT_TRUE(original.contains(rel)) << rel;
    EXPECT_EQ(read(entry.path()), original.at(rel).content) << rel;
    ++whole;
  }
  EXPECT_LT(whole, kFiles) << "the restore ran to its end";
  EXPECT_GT(temporaries, 0);

  // Asked again, it finishes and sweeps its temporaries.
  std::string again;
  ASSERT_EQ(forked({"restore", "--to", out.string()}, &again), 0) << again;
  EXPECT_EQ(walk(docs_in(out)), original);
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
