// The waiting notice of check and prune, driven by a scripted run of status
// replies: what it says, when it stays quiet, and that it ends once the
// agent stops answering.
#include "cli/console/wait_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_record.h"
#include "platform/clock.h"

namespace ferrolune {
namespace {

using namespace std::chrono_literals;

records::StatusReply status(std::string state, bool queued) {
  records::StatusReply s;
  s.state = std::move(state);
  s.queued = queued;
  return s;
}

// Runs the notice over `replies` (then no agent); gives the lines said and
// checks that every request came after a half-second turn.
std::vector<std::string> run_notice(const std::vector<records::StatusReply>& replies) {
  platform::FakeClock clock;
  platform::FakeSleeper sleeper(clock);
  size_t asked = 0;
  std::vector<std::string> said;
  main::wait_notice(
      sleeper,
      [&]() -> std::optional<records::StatusReply> {
        EXPECT_EQ(sleeper.sleeps(), asked + 1) << "a request without its turn";
        if (asked == replies.size()) return std::nullopt;
        return replies[asked++];
      },
      [&](std::string_view line) { said.emplace_back(line); });
  EXPECT_EQ(asked, replies.size());
  EXPECT_EQ(sleeper.longest(), 500ms);
  return said;
}

TEST(WaitNotice, SaysEachReasonOnceAsItAppearsOrChanges) {
  const std::string paused(main::kWaitingPaused), queued(main::kWaitingQueued);
  struct Case {
    const char* what;
    std::vector<records::StatusReply> replies;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"no agent from the start", {}, {}},
      {"paused, then resumed with the request still queued",
       {status("paused", true), status("paused", true), status("running", true),
        status("running", true)},
       {paused, queued}},
      {"nothing waits: never a word",
       {status("idle", false), status("running", false), status("idle", false)},
       {}},
      {"a reason that comes back after a quiet turn is said again",
       {status("running", true), status("idle", false), status("running", true),
        status("paused", false), status("paused", false), status("running", true)},
       {queued, queued, paused, queued}},
      {"members of another type say nothing",
       {json::deserialize_value<records::StatusReply>(json::Value{{"state", 1}, {"queued", "yes"}})
            .value()},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_notice(c.replies), c.said) << c.what;
  }
}

}  // namespace
}  // namespace ferrolune
