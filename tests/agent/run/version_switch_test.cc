// When the version watcher may switch: a restore holds it back however
// long it runs, a pass for a minute at most, a prune or check unless
// backups are paused.
#include "agent/run/version_switch.h"

#include <gtest/gtest.h>

namespace ferrolune::daemon {
namespace {

using std::chrono::seconds;

TEST(SwitchIdleRule, WhatHoldsASwitchBackAndForHowLong) {
  struct Case {
    const char* name;
    Busy busy;
    seconds waited;
    bool held;
  };
  const Case cases[] = {
      {"idle", {}, seconds(0), false},
      {"restore, an hour on", {.restore = true}, seconds(3600), true},
      {"single-file restore, an hour on", {.file_restores = 1}, seconds(3600), true},
      {"restore while paused", {.restore = true, .paused = true}, seconds(3600), true},
      {"pass, at first", {.backing_up = true}, seconds(59), true},
      {"pass, after a minute", {.backing_up = true}, seconds(60), false},
      {"pass while paused", {.paused = true, .backing_up = true}, seconds(0), false},
      {"prune or check, an hour on", {.job = true}, seconds(3600), true},
      {"prune or check while paused", {.paused = true, .job = true}, seconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds_switch_back(c.busy, c.waited), c.held);
  }
}

}  // namespace
}  // namespace ferrolune::daemon
