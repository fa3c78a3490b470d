// Stop signals in the front end: a second stop signal ends the process at
// once, saying "Error: stopped", with 128 + that signal, also when both were already pending as the wait began (the
// kernel hands the lower-numbered SIGINT over first, whatever the order they
// were sent in).
#include "cli/console/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/stop_signals.h"

namespace ferrolune::main {
namespace {

TEST(StopSignalsDeathTest, TwoPendingAtOnceEndTheProcessAsASecondSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)platform::block_stop_signals();
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGINT);
        // The work ends at once when told to stop, with 130: only the
        // second signal can make the status 143.
        on_stop_signals([] { _exit(status_after_stop(1)); });
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "Error: stopped");
}

}  // namespace
}  // namespace ferrolune::main
