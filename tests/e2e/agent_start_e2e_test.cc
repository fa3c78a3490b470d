// The agent answers from the moment its socket listens, as a person meets it
// right after `ferrolune daemon` starts with storage out of reach: `status`
// says it is starting, or waiting for storage and why, and `backup-now` is
// taken by the agent and done once the backup opens, never tried on its own
// (which would meet the agent's lock). And a start that runs another program
// than the last one says so in the activity record.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "agent/commands/waiting_commands.h"
#include "agent/state/waiting.h"
#include "tests/e2e/agent_in_s3.h"
#include "tests/e2e/self_update.h"
#include "tests/support/as_user.h"
#include "tests/support/eventually.h"
#include "update/build_origin.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

// Whether the socket listens, without asking anything.
bool listens(const ThrowawayUser& user, const fs::path& socket) {
  return eventually([&] { return connect_as(user.uid(), user.gid(), socket).has_value(); }, 30s);
}

// s3rver stopped where it stands, so the agent's first attempt to open the
// backup waits on it for as long as the test keeps it so.
TEST_F(InS3, AnswersAtOnceWhileStorageIsSilentAndBacksUpOnceItAnswers) {
  s3_->stop_answering();
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(listens(*user_, socket())) << log();

  RunResult status = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("starting\n")) << status.out;
  EXPECT_NE(status.out.find(daemon::kStartingReason), std::string::npos) << status.out;

  RunResult now = run_with_input(*user_, {"backup-now"}, "");
  EXPECT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(now.out, std::string(daemon::kRunWhenStorageAnswers) + "\n") << now.err;

  // A command the front end would do itself with no agent is the agent's
  // to refuse while it starts, not done here on a storage that doesn't answer.
  Terminal snapshots(*user_, {"snapshots"});
  EXPECT_NE(snapshots.finish(), 0) << snapshots.screen();
  EXPECT_NE(snapshots.screen().find(daemon::kStartingReason), std::string::npos)
      << snapshots.screen();

  s3_->answer_again();
  ASSERT_TRUE(idle()) << log();
  stop(agent);
}

class Starting : public RunningAgent {};

// The first attempt has failed: the agent waits for its backup, and says so.
TEST_F(Starting, BackupNowIsTakenWhileTheBackupCantBeReached) {
  fs::rename(store(), home() / "Backups/away");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();

  RunResult status = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("The folder that holds your backup, \"" + store().string() +
                            "\", isn't there, so nothing is being saved."),
            std::string::npos)
      << status.out;

  RunResult now = run_with_input(*user_, {"backup-now", "--full"}, "");
  EXPECT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(now.out, std::string(daemon::kRunWhenFolderIsBack) + "\n") << now.err;
  stop(agent);
}

class ProgramChange : public SelfUpdate {
 protected:
  // The bundle's program started, its first pass done, and stopped.
  void run_once() {
    start();
    ASSERT_TRUE(answers()) << log();
    ASSERT_TRUE(idle()) << log();
    stop(*agent_);
  }
  std::string activity() {
    const Shown shown = at_terminal({"activity"});
    EXPECT_EQ(shown.status, 0) << shown.screen;
    return shown.screen;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// An install that replaced the program is seen, whichever way it went: to
// an older version, to another build of the same one, or from a build that
// noted nothing of what it was.
TEST_F(ProgramChange, EveryChangeOfProgramIsSaidInTheActivity) {
  const std::string built = " (" + std::string(update::build_origin()) + ")";
  install("1.0", binary_for(*user_));
  ASSERT_NO_FATAL_FAILURE(run_once());
  // A new set-up: nothing was running before.
  EXPECT_EQ(count(activity(), "Now running"), 0u) << activity();

  install("0.9", binary_for(*user_));
  ASSERT_NO_FATAL_FAILURE(run_once());
  std::string said = activity();
  EXPECT_NE(said.find(": Now running ferrolune 0.9" + built + ", in place of ferrolune 1.0" +
                      built + ".\r\n"),
            std::string::npos)
      << said;
  EXPECT_NE(log().find(" update Now running ferrolune 0.9" + built), std::string::npos) << log();

  // The same program again says nothing.
  ASSERT_NO_FATAL_FAILURE(run_once());
  EXPECT_EQ(count(activity(), "Now running"), 1u) << activity();

  // Built again from a changed tree, the words are the same and the content
  // isn't: a byte past the end of the program, which the loader never reads.
  const fs::path rebuilt = home().parent_path() / "rebuilt";
  fs::copy_file(binary_for(*user_), rebuilt);
  std::ofstream(rebuilt, std::ios::app | std::ios::binary) << '\n';
  install("0.9", rebuilt);
  ASSERT_NO_FATAL_FAILURE(run_once());
  said = activity();
  EXPECT_NE(said.find(": Now running another build of ferrolune 0.9" + built + ".\r\n"),
            std::string::npos)
      << said;

  // An agent before this one noted nothing of what it ran.
  fs::remove(state() / "running-program");
  ASSERT_NO_FATAL_FAILURE(run_once());
  said = activity();
  EXPECT_NE(said.find(": Now running ferrolune 0.9" + built + ".\r\n"), std::string::npos) << said;
  EXPECT_EQ(count(said, "Now running"), 3u) << said;
}

}  // namespace
}  // namespace ferrolune::testing
