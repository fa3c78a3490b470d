// A restore stopped part way at a terminal, as a throwaway user, with no
// agent running (the front end restores itself) and through the running
// agent: Ctrl-C (or SIGTERM) ends it with 128 + the signal either way, and
// it says how many files are whole, that running it again finishes it, and
// where the files it had begun wait; what it says is what is on disk, and
// running the same restore again brings everything back byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <regex>

#include "cli/commands/restore.h"
#include "core/select/leftover.h"
#include "tests/e2e/big_backup.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

struct Below {
  uint64_t whole = 0;                  // regular files under their final names
  std::vector<fs::path> temporaries;  // the restore's, by their names
};

class StoppingARestore : public BigBackup {
 protected:
  struct Case {
    std::string name;
    bool everything;  // else the big folder alone
    std::function<void(Terminal&)> stop;
    int status;
  };

  static void ctrl_c(Terminal& t) { t.type("\x03"); }
  static void sigterm(Terminal& t) { ::kill(t.pid(), SIGTERM); }

  std::vector<std::string> restore_args(const Case& c, const fs::path& dest) const {
    std::vector<std::string> args{"restore"};
    if (!c.everything) args.push_back(big().string());
    args.insert(args.end(), {"--to", dest.string()});
    return args;
  }

  // What lies below `dest`; each saved part that is there is whole.
  Below below(const fs::path& dest) {
    Below found;
    if (!fs::exists(dest)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (restore::is_leftover_name(name)) {
        found.temporaries.push_back(entry.path());
        continue;
      }
      ++found.whole;
      if (name.starts_with("part")) {
        EXPECT_EQ(read(entry.path()), read(big() / name)) << entry.path();
      }
    }
    return found;
  }

  // Starts the restore, stops it as the case says once it has begun to
  // write, and checks what it says against what it left.
  void stop_and_finish(const Case& c) {
    SCOPED_TRACE(c.name);
    const fs::path dest = home() / ("Out-" + c.name);
    Terminal t(*user_, restore_args(c, dest));
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    // Any line on the screen means it ended before it was seen writing.
    while (below(dest).temporaries.empty() && std::chrono::steady_clock::now() < give_up &&
           !t.wait_for("\n", 1ms)) {
    }
    c.stop(t);
    const int status = t.finish();
    const std::string screen = t.screen();
    EXPECT_EQ(status, c.status) << screen;
    EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;

    static const std::regex kSaid(
        R"(Stopped with (\d+) of (\d+) files restored whole\.\r\n)"
        R"(Running the same restore again finishes it: it keeps the whole files and redoes the rest\.\r\n)"
        R"((((The (\d+) files it had begun wait)|(The 1 file it had begun waits)) under (.+) as )"
        R"((hidden|a hidden) \.<32 hex digits>\.ferrolune files?; that run replaces (them|it)\.\r\n)?)");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(screen, said, kSaid)) << screen;
    const Below left = below(dest);
    EXPECT_EQ(std::stoull(said[1]), left.whole) << screen;
    if (c.everything) {
      EXPECT_GE(std::stoull(said[2]), static_cast<uint64_t>(kFiles)) << screen;
    } else {
      EXPECT_EQ(std::stoull(said[2]), static_cast<uint64_t>(kFiles)) << screen;
    }
    EXPECT_LT(left.whole, std::stoull(said[2])) << "the restore ended before the stop";
    const uint64_t partial = said[6].matched ? std::stoull(said[6]) : said[3].matched ? 1 : 0;
    EXPECT_EQ(partial, left.temporaries.size()) << screen;
    const fs::path folder = said[8].str();
    for (const fs::path& temporary : left.temporaries) {
      EXPECT_TRUE(temporary.string().starts_with(folder.string() + "/")) << temporary << screen;
    }

    // Run again, it finishes what was stopped and clears what it had begun.
    Terminal again(*user_, restore_args(c, dest));
    EXPECT_EQ(again.finish(), 0) << again.screen();
    const Below done = below(dest);
    EXPECT_TRUE(done.temporaries.empty()) << done.temporaries.front();
    EXPECT_EQ(done.whole, std::stoull(said[2]));
  }
};

TEST_F(StoppingARestore, WithoutAnAgentItSaysWhatIsDoneAndWhatWaits) {
  ASSERT_NO_FATAL_FAILURE(back_up());
  const Case cases[] = {
      {"folder-ctrl-c", false, ctrl_c, 128 + SIGINT},
      {"everything-sigterm", true, sigterm, 128 + SIGTERM},
  };
  for (const Case& c : cases) stop_and_finish(c);
}

TEST_F(StoppingARestore, ThroughTheAgentItSaysTheSameAndEndsTheSameWay) {
  ASSERT_NO_FATAL_FAILURE(back_up());
  ASSERT_NO_FATAL_FAILURE(start_agent());
  // No pass saves what the restores write, so that the same restore, run
  // again, restores the same snapshot.
  RunResult paused = run_with_input(*user_, {"pause"}, "");
  ASSERT_EQ(paused.status, 0) << paused.err;
  const Case cases[] = {
      {"folder-ctrl-c", false, ctrl_c, 128 + SIGINT},
      {"everything-ctrl-c", true, ctrl_c, 128 + SIGINT},
  };
  for (const Case& c : cases) stop_and_finish(c);
  // The agent restored them: the single path is in its log.
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();
}

TEST(StoppedText, WhatAStoppedRestoreSays) {
  struct Case {
    records::RestoreStopped stopped;
    std::string said;
  };
  const std::string rerun =
      "Running the same restore again finishes it: it keeps the whole files and redoes the rest.\n";
  const Case cases[] = {
      {{0, 0, 0, std::nullopt, ".<32 hex digits>.ferrolune"},
       "Stopped before any file was restored.\nRunning the same restore again does it.\n"},
      {{1, 0, 1, "/home/u/out", ".<32 hex digits>.ferrolune"},
       "Stopped with 0 of 1 file restored whole.\n" + rerun +
           "The 1 file it had begun waits under /home/u/out as a hidden .<32 hex digits>.ferrolune "
           "file; that run replaces it.\n"},
      {{5, 5, 0, std::nullopt, ".<32 hex digits>.ferrolune"},
       "Stopped with 5 of 5 files restored whole.\n" + rerun},
  };
  for (const Case& c : cases) EXPECT_EQ(main::stopped_text(c.stopped), c.said);
}

}  // namespace
}  // namespace ferrolune::testing
