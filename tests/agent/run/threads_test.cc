// The agent's one thread launcher: a thread carries the name it was given
// (cut to what the system keeps), a thread the caller holds is asked to
// stop through its token when it is dropped and waited for, and a body
// that throws ends its own thread only, with a panic in the log.
#include "agent/run/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

class Launcher : public ::testing::Test {
 protected:
  std::string log() const {
    std::string all;
    for (const std::string& line : logs::tail(folder_.path(), 5)) all += line;
    return all;
  }

  testing::TempDir folder_{"fl-threads"};
  std::shared_ptr<logs::Logs> logs_ =
      std::make_shared<logs::Logs>(folder_ / "logs", logs::Redactor({}));
};

std::string my_name() {
  char name[16] = {};
  EXPECT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
  return name;
}

TEST_F(Launcher, AHeldThreadIsNamedAndStoppedWhenDropped) {
  std::string name;
  std::atomic<bool> stopped{false};
  {
    Result<std::jthread> thread = launch(
        "a-thread-with-a-long-name",
        [&](std::stop_token stop) {
          name = my_name();
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          never.wait(lock, stop, [] { return false; });
          stopped = stop.stop_requested();
        },
        logs_);
    ASSERT_TRUE(thread.has_value());
  }
  EXPECT_EQ(name, "a-thread-with-a");
  EXPECT_TRUE(stopped);
}

TEST_F(Launcher, ADetachedThreadIsNamedToo) {
  std::promise<std::string> name;
  ASSERT_TRUE(spawn_detached("detached", [&] { name.set_value(my_name()); }, logs_));
  EXPECT_EQ(name.get_future().get(), "detached");
}

TEST_F(Launcher, AThrowEndsItsThreadAloneWithAPanicLogged) {
  {
    Result<std::jthread> thread =
        launch("breaks", [](std::stop_token) { throw std::runtime_error("it broke"); }, logs_);
    ASSERT_TRUE(thread.has_value());
  }
  const std::string lines = log();
  EXPECT_NE(lines.find(" panic breaks failed: it broke"), std::string::npos) << lines;
}

}  // namespace
}  // namespace ferrolune::daemon
