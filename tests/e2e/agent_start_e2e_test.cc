// The agent answers from the moment its socket listens, as a person meets it
// right after `ferrolune daemon` starts with storage out of reach: `status`
// says it is starting, or waiting for storage and why, and `backup-now` is
// taken by the agent and done once the backup opens, never tried on its own
// (which would meet the agent's lock).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/commands/waiting_commands.h"
#include "agent/state/waiting.h"
#include "tests/e2e/agent_in_s3.h"
#include "tests/support/as_user.h"
#include "tests/support/eventually.h"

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

}  // namespace
}  // namespace ferrolune::testing
