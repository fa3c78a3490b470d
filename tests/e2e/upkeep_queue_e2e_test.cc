// Checks and prunes asked of the real agent while it is paused, at a
// terminal as a person asks them, with the real binary as a throwaway user:
// each says until when it waits and that `ferrolune resume` lets it run
// now; every request that waited runs once backups resume, none refused for
// having waited, and one whose front end was killed meanwhile holds up
// none of the others; and requests that wait hold no thread of the agent's
// each, a few or many.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "agent/state/agent_state.h"
#include "tests/e2e/running_agent.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace ferrolune::testing {
namespace {

class WaitingUpkeep : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home() / "Documents");
    written(home() / "Documents/data.bin", 400'000);
  }
  // Pauses for half an hour; keeps the time it is paused until, as `pause`
  // says it.
  void pause() {
    RunResult paused = run_with_input(*user_, {"pause", "--for", "30"}, "");
    ASSERT_EQ(paused.status, 0) << paused.err;
    std::smatch until;
    ASSERT_TRUE(std::regex_match(paused.out, until,
                                 std::regex("Paused until (" + kShownTime + ")\\.\n")))
        << paused.out;
    paused_until_ = until[1];
  }
  void resume() { ASSERT_EQ(run_with_input(*user_, {"resume"}, "").status, 0); }
  // `args` at a terminal, once it says that it waits for the pause: until
  // when, and what lets it run now.
  std::unique_ptr<Terminal> waiting(const std::vector<std::string>& args) {
    auto front = std::make_unique<Terminal>(*user_, args);
    EXPECT_TRUE(front->wait_for("Waiting while Ferrolune is paused, until " + paused_until_ +
                                ". `ferrolune resume` ends the pause and lets this run now.\r\n"))
        << front->screen();
    return front;
  }
  std::string paused_until_;
};

// The queue's thread, and one that may still be answering the poll of the
// front end stopped last.
constexpr size_t kPassing = 2;

// The names of a process's threads, to tell which ones a failure counted.
std::string thread_names(const fs::path& proc) {
  std::string names;
  for (const auto& task : fs::directory_iterator(proc / "task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  return names;
}

TEST_F(WaitingUpkeep, WorkThatWaitedRunsInTurn) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  pause();

  struct Asked {
    std::vector<std::string> args;
    std::string says;
  };
  const Asked asked[] = {
      {{"check"}, "Everything checks out.\r\n"},
      {{"check"}, "Everything checks out.\r\n"},
      {{"prune"}, "Removed 0 snapshots and "},
      {{"check", "--sample", "1"}, "Everything checks out.\r\n"},
      {{"check"}, "Everything checks out.\r\n"},
  };
  std::vector<std::unique_ptr<Terminal>> fronts;
  for (const Asked& a : asked) fronts.push_back(waiting(a.args));
  // One that gives up while it waits leaves its place to the others.
  std::unique_ptr<Terminal> killed = waiting({"check", "--sample", "0.5"});
  ::kill(killed->pid(), SIGKILL);
  EXPECT_EQ(killed->finish(), 128 + SIGKILL);

  resume();
  for (size_t i = 0; i < fronts.size(); ++i) {
    SCOPED_TRACE(i);
    Terminal& front = *fronts[i];
    EXPECT_EQ(front.finish(), 0) << front.screen();
    EXPECT_NE(front.screen().find(asked[i].says), std::string::npos) << front.screen();
    EXPECT_EQ(front.screen().find(std::string(daemon::kJobRunning)), std::string::npos)
        << front.screen();
  }
  stop(agent);
}

TEST_F(WaitingUpkeep, WaitingChecksHoldNoThreadEach) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const fs::path proc = "/proc/" + std::to_string(agent.pid());
  const size_t threads = entries_in(proc / "task");
  const size_t descriptors = entries_in(proc / "fd");
  pause();

  // Each front end is stopped once it says it waits: its request stays
  // with the agent, and its notice asks no more, so that the threads that
  // answer those polls neither load the agent while the others arrive nor
  // count against the waiting requests.
  std::vector<std::unique_ptr<Terminal>> checks;
  for (size_t count : {size_t{5}, size_t{30}}) {
    SCOPED_TRACE(count);
    while (checks.size() < count) {
      checks.push_back(waiting({"check"}));
      ASSERT_EQ(::kill(checks.back()->pid(), SIGSTOP), 0);
    }
    // Every request has arrived and keeps its connection...
    ASSERT_TRUE(eventually([&] { return entries_in(proc / "fd") >= descriptors + count; }))
        << entries_in(proc / "fd") << " descriptors, " << descriptors << " before";
    // ...and none a thread: a few or many, they share the queue's one.
    EXPECT_TRUE(eventually([&] { return entries_in(proc / "task") <= threads + kPassing; }))
        << thread_names(proc) << "; " << threads << " before";
  }

  for (const std::unique_ptr<Terminal>& check : checks) ::kill(check->pid(), SIGCONT);
  resume();
  for (const std::unique_ptr<Terminal>& check : checks) {
    EXPECT_EQ(check->finish(), 0) << check->screen();
    EXPECT_NE(check->screen().find("Everything checks out.\r\n"), std::string::npos)
        << check->screen();
  }
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
