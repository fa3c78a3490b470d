// The agent's stop: the wait for running restores on a fake clock, and the
// signal thread itself in a child process (it ends the process): a signal
// while the agent starts exits at once, and a second signal cuts the wait
// for a restore short. Each exits after logging the stop with the status a
// shell gives a program that signal ended: 130 for Ctrl-C, 143 for SIGTERM.
#include "agent/run/stop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

using namespace std::chrono_literals;

// A restore that runs for a number of checks (forever by default).
class Restoring : public StopTarget {
 public:
  explicit Restoring(uint64_t checks = std::numeric_limits<uint64_t>::max(), int told = -1)
      : left_(checks), told_(told) {}
  void stop_jobs() override {
    ++stops_;
    if (told_ >= 0) (void)::write(told_, "s", 1);
  }
  bool restores_running() override {
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  int stops() const { return stops_; }

 private:
  uint64_t left_;
  int told_;
  std::atomic<int> stops_{0};
};

TEST(StopWaitsForRestores, AtMostTheLimitInSteps) {
  struct Case {
    uint64_t checks;
    uint64_t sleeps;
  };
  // 15 s in 20 ms steps: 750 sleeps at the most.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{749, 749}, Case{750, 750}, Case{751, 750},
                 Case{std::numeric_limits<uint64_t>::max(), 750}}) {
    SCOPED_TRACE(c.checks);
    platform::FakeClock clock;
    platform::FakeSleeper sleeper(clock);
    Restoring target(c.checks);
    stop_running_work(target, clock, sleeper);
    EXPECT_EQ(target.stops(), 1);
    EXPECT_EQ(sleeper.sleeps(), c.sleeps);
    EXPECT_EQ(sleeper.longest(), c.sleeps ? std::chrono::nanoseconds(20ms) : 0ns);
  }
}

// Runs the signal thread in a child and sends it `signals` once it is ready
// (the second, when the slot is filled, once the stop reached the target).
// The child's exit status and log.
struct Ended {
  int status = -1;
  std::string log;
};

Ended stop_child(bool agent_up, const std::vector<int>& signals) {
  testing::TempDir folder("fl-stop");
  int ready[2], told[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(told), 0);
  pid_t child = ::fork();
  if (child == 0) {
    sigset_t set = platform::block_stop_signals();
    auto logs = std::make_shared<logs::Logs>(folder / "logs", logs::Redactor({}));
    auto slot = std::make_shared<StopSlot>();
    // A restore that never ends, and a wait far longer than any test: only
    // a second signal can end this child soon.
    if (agent_up) slot->fill(std::make_shared<Restoring>(std::numeric_limits<uint64_t>::max(), told[1]));
    if (!start_signal_thread(set, logs, slot, {24h, 20ms})) ::_exit(2);
    (void)::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, signals.front());
  if (agent_up) {
    EXPECT_EQ(::read(told[0], &byte, 1), 1);
  }
  for (size_t i = 1; i < signals.size(); ++i) ::kill(child, signals[i]);
  // Bounded: a child still there after a minute has missed its signal.
  int status = 0;
  for (int tries = 0; ::waitpid(child, &status, WNOHANG) == 0; ++tries) {
    if (tries == 600) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  for (int fd : {ready[0], ready[1], told[0], told[1]}) ::close(fd);
  Ended ended;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto lines = logs::tail(folder.path(), 5);
  for (const auto& line : lines) ended.log += line;
  return ended;
}

TEST(StopSignal, EndsWithTheStatusOfTheSignalThatEndedIt) {
  struct Case {
    const char* what;
    bool agent_up;
    std::vector<int> signals;
    int status;
  };
  const Case cases[] = {
      {"SIGTERM while starting", false, {SIGTERM}, 143},
      {"Ctrl-C while starting", false, {SIGINT}, 130},
      // The second signal cuts the wait for the restore short: it is the one
      // that ended the process.
      {"SIGTERM, then Ctrl-C", true, {SIGTERM, SIGINT}, 130},
      {"Ctrl-C twice", true, {SIGINT, SIGINT}, 130},
      {"Ctrl-C, then SIGTERM", true, {SIGINT, SIGTERM}, 143},
  };
  for (const Case& c : cases) {
    Ended ended = stop_child(c.agent_up, c.signals);
    EXPECT_EQ(ended.status, c.status) << c.what;
    EXPECT_NE(ended.log.find(" stop told to stop"), std::string::npos) << c.what << ended.log;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
