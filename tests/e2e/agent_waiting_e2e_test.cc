// The real agent started while its backup can't be opened: it answers
// `status` in the waiting shape, takes a `run` for later and refuses the
// rest of what needs the backup, tries again every minute and opens the
// backup once it can, and a pause holds those tries until it is resumed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBusy =
    "another Ferrolune process is using this backup. Try again when it's done. Backups start "
    "again once it's done.";

class Waiting : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    give_home_to(*user_);
  }
  bool waiting(const json::Value& s) const { return s.value("waiting_for_storage", false); }
  // Whether the agent answers with its full status within `limit`.
  bool opens_within(std::chrono::seconds limit) const {
    return status_until([&](const json::Value& s) { return !waiting(s); }, limit);
  }
};

TEST_F(Waiting, WhileAnotherProcessHoldsTheBackup) {
  platform::Fd lock(::open((state() / "repo.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(waiting(*status)) << *status;
  EXPECT_EQ(status->value("last_error", ""), kBusy) << *status;
  EXPECT_EQ(status->value("state", ""), "idle");
  EXPECT_EQ(status->value("waiting_for_space", true), false);
  // Taken and kept for once the backup opens.
  auto run = ask_agent({{"cmd", "run"}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->value("ok", false), true) << *run;
  auto prune = ask_agent({{"cmd", "prune"}});
  ASSERT_TRUE(prune);
  EXPECT_EQ(*prune, (json::Value{{"error", kBusy}}));
  EXPECT_NE(log().find(" waiting storage out of reach: another Ferrolune process"),
            std::string::npos)
      << log();

  const auto released = std::chrono::steady_clock::now();
  lock.close();
  ASSERT_TRUE(opens_within(90s)) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - released, 75s);
  ASSERT_TRUE(idle()) << log();

  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

TEST_F(Waiting, ForAMissingStoreFolderAndNotWhilePaused) {
  fs::rename(store(), home() / "Backups/away");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  const auto started = std::chrono::steady_clock::now();
  auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(waiting(*status)) << *status;
  EXPECT_EQ(status->value("last_error", ""),
            "The folder that holds your backup, \"" + store().string() +
                "\", isn't there, so nothing is being saved. If it's on a drive, plug the drive "
                "in. Ferrolune tries again by itself.")
      << *status;

  // Another program's pause, within its budget.
  auto paused = ask_agent({{"cmd", "pause"}, {"minutes", 5}});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->value("state", ""), "paused") << *paused;
  EXPECT_TRUE(waiting(*paused));
  fs::rename(home() / "Backups/away", store());

  // The first try is a minute after the start: the pause holds it.
  std::this_thread::sleep_until(started + 75s);
  status = this->status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(waiting(*status)) << *status << log();

  auto resumed = ask_agent({{"cmd", "resume"}});
  ASSERT_TRUE(resumed);
  // Its try, overdue by now, may already be opening the backup.
  const std::string state = resumed->value("state", "");
  EXPECT_TRUE(state == "idle" || state == "starting") << *resumed;
  ASSERT_TRUE(opens_within(20s)) << log();

  auto quit = ask_agent({{"cmd", "quit"}});
  ASSERT_TRUE(quit);
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
