// The waiting notice of check and prune (and of the lookups, for storage
// alone), driven by a scripted run of status replies: what it says, when it
// stays quiet, that an agent too busy to answer in time doesn't silence it,
// and that it ends once no agent is there.
#include "cli/console/wait_notice.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/json_record.h"
#include "core/state/quiet_hours.h"
#include "platform/clock.h"

namespace ferrolune {
namespace {

using namespace std::chrono_literals;

using Heard = main::Heard;

Heard status(std::string state, bool queued) {
  records::StatusReply s;
  s.state = std::move(state);
  s.queued = queued;
  return Heard::answer(std::move(s));
}

// The agent's pass waits on storage that has stopped answering, silent
// since `since` as this status works it out.
Heard stalled(bool queued, uint64_t since = 1000, std::string host = "s3.example.com:9000") {
  Heard heard = status("backing up", queued);
  heard.status.storage_wait = records::StorageWaitShown{std::move(host), "its note", since};
  return heard;
}

// The agent's pass tries storage that turns it away.
Heard turned_away(bool queued) {
  Heard heard = stalled(queued);
  heard.status.storage_wait->turned_away = true;
  return heard;
}

// A turn whose request the agent didn't answer in time.
const Heard kSilence = Heard::silence();

// Runs the notice over `replies` (then no agent); gives the lines said and
// checks that every request came after a half-second turn.
std::vector<std::string> run_notice(const std::vector<Heard>& replies,
                                    main::Waits waits = main::Waits::kAny) {
  platform::FakeClock clock;
  platform::FakeSleeper sleeper(clock);
  size_t asked = 0;
  std::vector<std::string> said;
  main::wait_notice(
      sleeper,
      [&]() -> Heard {
        EXPECT_EQ(sleeper.sleeps(), asked + 1) << "a request without its turn";
        if (asked == replies.size()) return {};
        return replies[asked++];
      },
      [&](std::string_view line) { said.emplace_back(line); }, clock, waits);
  EXPECT_EQ(asked, replies.size());
  EXPECT_EQ(sleeper.longest(), 500ms);
  return said;
}

TEST(WaitNotice, SaysEachReasonOnceAsItAppearsOrChanges) {
  const std::string paused =
      "Waiting while Ferrolune is paused. `ferrolune resume` ends the pause and lets this run "
      "now.";
  const std::string queued(main::kWaitingQueued);
  const std::string storage =
      main::storage_notice({"s3.example.com:9000", 1000}, platform::FakeClock().unix_seconds());
  struct Case {
    const char* what;
    std::vector<Heard> replies;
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
      {"a busy agent that misses turns neither silences nor repeats it",
       {kSilence, kSilence, status("paused", true), kSilence, status("paused", true),
        status("running", true)},
       {paused, queued}},
      {"storage that isn't answering comes before the queue, and not before a pause",
       {stalled(true), stalled(true), status("running", true), status("paused", false),
        stalled(false)},
       {storage, queued, paused, storage}},
      // The command fails with its words soon after: there's no wait to stop.
      {"storage that turns the agent away isn't said to be waited for",
       {turned_away(false), turned_away(true)},
       {queued}},
      {"members of another type say nothing",
       {Heard::answer(json::deserialize_value<records::StatusReply>(
                          json::Value{{"state", 1}, {"queued", "yes"}})
                          .value())},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_notice(c.replies), c.said) << c.what;
  }
}

// Until when a paused agent holds the command back, and what lets it run:
// `resume` ends a pause, `quiet-hours off` quiet hours; the other holds are
// told as what they are.
TEST(WaitNotice, AHoldSaysUntilWhenAndHowToEndIt) {
  const uint64_t now = platform::FakeClock().unix_seconds();
  const uint64_t later = now + 1800;
  const std::string at = schedule::moment_text(later, now);
  const std::string resume = ". `ferrolune resume` ends the pause and lets this run now.";
  auto held = [](std::optional<uint64_t> paused_until, std::optional<records::Hold> hold) {
    records::StatusReply s;
    s.state = "paused";
    s.paused_until = paused_until;
    s.hold = std::move(hold);
    return s;
  };
  struct Case {
    const char* what;
    records::StatusReply status;
    std::string said;
  };
  const Case cases[] = {
      {"a pause with an end", held(later, records::Hold{"Paused until.", "paused", later}),
       "Waiting while Ferrolune is paused, until " + at + resume},
      {"a pause with no end",
       held(std::numeric_limits<uint64_t>::max(), records::Hold{"Paused.", "paused", std::nullopt}),
       "Waiting while Ferrolune is paused, until you resume it" + resume},
      {"quiet hours", held(std::nullopt, records::Hold{"Until 07:00.", "quiet_hours", later}),
       "Waiting for quiet hours to end at " + at +
           ". `ferrolune quiet-hours off` turns them off and lets this run now."},
      {"a metered network",
       held(std::nullopt,
            records::Hold{"This network is metered, so backups are waiting for another one.",
                          "metered_network", std::nullopt}),
       "Waiting until backups may run again. This network is metered, so backups are waiting "
       "for another one."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(main::wait_reason(c.status, now), c.said) << c.what;
  }
}

// A lookup or a restore waiting on the agent isn't held back by its pause
// or its queue: only storage that isn't answering is said.
TEST(WaitNotice, ALookupHearsOnlyOfStorage) {
  const std::string storage =
      main::storage_notice({"s3.example.com:9000", 1000}, platform::FakeClock().unix_seconds());
  EXPECT_EQ(run_notice({status("paused", true), stalled(true), stalled(true),
                        status("running", true), status("paused", false), stalled(false)},
                       main::Waits::kStorage),
            (std::vector<std::string>{storage, storage}));
}

// Each status works out afresh when storage went quiet, and the moment can
// come out a second apart, across a minute: one wait on the same storage
// is said once, with the time first heard. Other storage is another wait.
TEST(WaitNotice, OneWaitOnStorageIsSaidOnceWithOneTime) {
  const uint64_t now = platform::FakeClock().unix_seconds();
  const uint64_t minute = now - now % 60 - 600;  // a whole minute, ten before now
  const std::string first = main::storage_notice({"s3.example.com:9000", minute - 1}, now);
  const std::string other = main::storage_notice({"other.example.com:9000", minute}, now);
  ASSERT_NE(first, main::storage_notice({"s3.example.com:9000", minute}, now));
  for (main::Waits waits : {main::Waits::kAny, main::Waits::kStorage}) {
    EXPECT_EQ(run_notice({stalled(false, minute - 1), stalled(false, minute), kSilence,
                          stalled(false, minute - 1), stalled(false, minute),
                          stalled(false, minute, "other.example.com:9000")},
                         waits),
              (std::vector<std::string>{first, other}));
  }
}

}  // namespace
}  // namespace ferrolune
