#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/sleeper.h"

namespace ferrolune::platform {
namespace {

TEST(FakeClock, MovesOnlyWhenTold) {
  FakeClock c(1'000);
  EXPECT_EQ(c.unix_seconds(), 1'000u);
  auto mono = c.monotonic();
  c.advance(std::chrono::seconds(5));
  EXPECT_EQ(c.unix_seconds(), 1'005u);
  EXPECT_EQ(c.monotonic() - mono, std::chrono::seconds(5));
  // The wall clock may go back; the others do not follow it.
  c.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(10)));
  EXPECT_EQ(c.unix_seconds(), 10u);
  EXPECT_EQ(c.monotonic() - mono, std::chrono::seconds(5));
}

TEST(FakeClock, WallBeforeEpochReadsAsZeroSeconds) {
  FakeClock c(-5);
  EXPECT_EQ(c.unix_seconds(), 0u);
}

TEST(SystemClock, ReadsTheMachine) {
  const Clock& c = system_clock();
  EXPECT_GT(c.unix_seconds(), 1'600'000'000u);
  auto first = c.monotonic();
  auto second = c.monotonic();
  EXPECT_LE(first, second);
  EXPECT_GT(c.boot().count(), 0);
}

// Calls made by a detached thread after the process began to exit.
std::atomic<uint64_t> late_calls{0};

// Waits, at exit, until the thread has called twice more.
void wait_for_late_calls() {
  const uint64_t from = late_calls.load();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (late_calls.load() < from + 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A detached thread (the front end's waiting notice is one) may still sleep
// and read the clock while the process runs its exit: what the two give
// must not be torn down under it. Run in a child that exits with the thread
// still calling; a sanitizer build reports a call into a destroyed object.
TEST(SystemClockAndSleeper, OutliveTheExitOfTheProcess) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    // Registered before the two are first made, so it runs after whatever
    // their making registered for the exit.
    std::atexit(wait_for_late_calls);
    (void)system_sleeper();
    (void)system_clock();
    std::thread([] {
      for (;;) {
        system_sleeper().sleep(std::chrono::microseconds(200));
        (void)system_clock().monotonic();
        ++late_calls;
      }
    }).detach();
    while (late_calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(0);
  }
  ::close(err[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
  EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
}

}  // namespace
}  // namespace ferrolune::platform
