// Signed instructions from the maker as the agent acts on them: the maker's
// hold and its cap, the latest instruction in the status reply, the notes
// of refused ones and their daily limit, the stop kept across a restart, and
// the store's hook that hands envelopes over.
#include "agent/commands/instructions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/run/instruction_hook.h"
#include "agent/state/hold.h"
#include "agent/state/status_reply.h"
#include "core/json/json_writer.h"
#include "core/state/activity.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/forwarding_store.h"
#include "tests/update/update_fixture.h"

namespace ferrolune::daemon {
namespace {

using ferrolune::testing::instruction_body;
using ferrolune::testing::signed_envelope;

constexpr uint64_t kNow = 1'700'000'000;  // the fixture's clock
constexpr uint64_t kDay = 86'400;

// The caller writes the quotes and commas, as in stop(R"("1.3.0","1.4.0")"). An empty argument
// gives an empty list, which the agent takes as a stop for every version.
std::string stop(const std::string& versions) {
  return R"({"kind":"stop","versions":[)" + versions + "]}";
}
std::string envelope(uint64_t serial, uint64_t expires, const std::string& action,
                     const std::string& note = "From the maker.") {
  return signed_envelope(instruction_body(serial, expires, note, action));
}
// The body reads well and hasn't expired, so the stranger's signature is the only ground for
// refusing it.
std::string refused_one(uint64_t serial) {
  return signed_envelope(instruction_body(serial, kNow + kDay, "x", R"({"kind":"update"})"),
                         ferrolune::testing::kStrangerSeed);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The constructor replaces the state with one that has an update part, since instructions are
// checked and kept through it. Calling make_agent_state(with_update()) again later stands for a
// restart over the same folders.
class Instructions : public testing::AgentFixture {
 protected:
  // The running version is the app's, 1.4.0.
  Instructions() { state = make_agent_state(with_update()); }

  // Each call loads the update part afresh from the app's folder, so a new state knows of earlier
  // instructions only what was written to disk.
  AgentParts with_update() {
    AgentParts p = parts();
    p.update = app.load();
    return p;
  }
  size_t posted(std::string_view name) const {
    auto all = notifier->posted();
    return static_cast<size_t>(std::count(all.begin(), all.end(), name));
  }
  // Newest first, so front() is the instruction acted on last.
  std::vector<activity::Entry> activity() const {
    return activity::recent(repo->state_folder(), repo->keys(), 0, 100);
  }

  // Declared below the constructor but built before its body runs, so with_update() can already
  // load from it. The version given here decides which stops apply.
  ferrolune::testing::UpdateFixture app{"1.4.0"};
};

TEST(MakerHoldUntil, AWeekAtMostAndNeverBeforeItBegan) {
  struct Case {
    uint64_t expires, now, until;
  };
  // The hold ends at the expiry or 604,800 seconds from now, whichever is sooner, and never before
  // now. Ten days is 864,000 seconds, so the first case is cut to the week, while 7,200 stays as
  // it is. In the fourth, adding a week to UINT64_MAX - 10 would wrap round to 604,789, so the sum
  // has to stop at the top of the range. An expiry already past gives now, a hold of no length.
  const Case cases[] = {
      {kNow + 10 * kDay, kNow, kNow + 604'800},
      {kNow + 7200, kNow, kNow + 7200},
      {kNow + 604'800, kNow, kNow + 604'800},
      {UINT64_MAX, UINT64_MAX - 10, UINT64_MAX},  // no wrapping round to a time long past
      {kNow - 5, kNow, kNow},
  };
  for (const auto& c : cases) EXPECT_EQ(maker_hold_until(c.expires, c.now), c.until) << c.expires;
}

TEST_F(Instructions, TakenOnesAreActedOnAndShown) {
  struct Case {
    const char* name;
    std::string action;
    uint64_t expires;
    std::optional<uint64_t> hold_until;
    const char* answer;
    bool applies;
  };
  // Versions are compared whole: "1.4" doesn't cover the running 1.4.0, so that stop is noted and
  // shown but holds nothing.
  const Case cases[] = {
      {"stop for this version, ten days", stop(R"("1.3.0","1.4.0")"), kNow + 10 * kDay,
       kNow + 604'800, "Backups are held for now.", true},
      {"stop for every version, two hours", stop(""), kNow + 7200, kNow + 7200,
       "Backups are held for now.", true},
      {"stop for another version", stop(R"("1.4")"), kNow + kDay, std::nullopt,
       "It's for other versions, so nothing changed here.", false},
      {"update", R"({"kind":"update"})", kNow + kDay, std::nullopt, "Looking for an update now.",
       true},
  };
  // Serials keep rising from case to case, so no envelope can be passed over as not newer, and the
  // serial in the status reply shows which one it came from.
  uint64_t serial = 0;
  for (const auto& c : cases) {
    // Each case starts without the stop the one before kept.
    std::filesystem::remove(app.folder() / update::kInstructionFile);
    // Removing the file isn't enough, because the hold also lives in the state's memory. A new
    // state has neither.
    state = make_agent_state(with_update());
    ++serial;
    on_instruction(*state, envelope(serial, c.expires, c.action));
    auto hold = state->maker_hold.copy();
    EXPECT_EQ(hold ? std::optional(hold->until) : std::nullopt, c.hold_until) << c.name;
    if (hold) {
      EXPECT_EQ(hold->note, "From the maker.");
    }
    // What backups consult has to agree with the stored hold, in the cases without one too.
    EXPECT_EQ(hold_reason(*state).has_value(), c.hold_until.has_value()) << c.name;
    EXPECT_NE(log().find(std::string(" instruction An instruction came in from Ferrolune: "
                                     "From the maker. ") + c.answer + "\n"),
              std::string::npos)
        << c.name << "\n" << log();
    const bool update = std::string(c.action).find("update") != std::string::npos;
    // The compact text has its keys in alphabetical order, and the doubled braces are fmt's escape
    // for single ones. The time is when the instruction was taken, which is kNow throughout
    // because this test never moves the clock.
    EXPECT_EQ(json::write_compact(status_reply(*state)["instruction"]),
              fmt::format(R"({{"applies":{},"expires":{},"kind":"{}","note":"From the maker.",)"
                          R"("serial":{},"time":{}}})",
                          c.applies, c.expires, update ? "update" : "stop", serial, kNow))
        << c.name;
  }
  // One post over all four cases: only the update instruction asks for a look, and stops don't.
  EXPECT_EQ(posted(kLookForUpdates), 1u);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.front().kind, "instruction");
  EXPECT_EQ(entries.front().note,
            "An instruction came in from Ferrolune: From the maker. Looking for an update now.");
}

// The latest stop that applies wins, not the longest: the fourth envelope shortens the hold from
// 7,200 seconds to 60 and brings its own note.
TEST_F(Instructions, AnUpdateOrOtherVersionsLeaveAnEarlierHold) {
  on_instruction(*state, envelope(1, kNow + 7200, stop("")));
  on_instruction(*state, envelope(2, kNow + kDay, R"({"kind":"update"})"));
  on_instruction(*state, envelope(3, kNow + kDay, stop(R"("2.0")")));
  ASSERT_TRUE(state->maker_hold.copy());
  EXPECT_EQ(state->maker_hold.copy()->until, kNow + 7200);
  on_instruction(*state, envelope(4, kNow + 60, stop(R"("1.4.0")"), "Later."));
  EXPECT_EQ(state->maker_hold.copy()->until, kNow + 60);
  EXPECT_EQ(state->maker_hold.copy()->note, "Later.");
}

// Covers the same serial again and a lower one. Either would show if it were acted on: the
// repeated update by another post, the stop for every version by a hold.
TEST_F(Instructions, NotNewerOnesLeaveNoTrace) {
  const std::string seven = envelope(7, kNow + kDay, R"({"kind":"update"})");
  on_instruction(*state, seven);
  const std::string log_before = log();
  const size_t posts_before = posts();
  on_instruction(*state, seven);
  on_instruction(*state, envelope(5, kNow + kDay, stop("")));
  EXPECT_EQ(log(), log_before);
  EXPECT_EQ(posts(), posts_before);
  EXPECT_EQ(activity().size(), 1u);
  EXPECT_FALSE(state->maker_hold.copy());
  EXPECT_EQ(status_reply(*state)["instruction"]["serial"], 7);
}

// Five notes and one line saying there are too many make six activity entries for seven envelopes,
// so one of them leaves nothing at all.
TEST_F(Instructions, SevenRefusedOnesGiveFiveNotesAndOneTooMany) {
  const std::string ignored =
      " instruction An instruction came in and was ignored, because its signature doesn't match.\n";
  const std::string too_many = std::string(" instruction ") + std::string(kTooManyInstructions);
  for (uint64_t i = 1; i <= 7; ++i) on_instruction(*state, refused_one(i));
  EXPECT_EQ(count_of(log(), ignored), 5u) << log();
  EXPECT_EQ(count_of(log(), too_many), 1u);
  EXPECT_EQ(activity().size(), 6u);
  EXPECT_EQ(status_reply(*state)["instruction"], nullptr);

  // A new UTC day notes them again.
  clock.advance(std::chrono::seconds(kDay - kNow % kDay));
  // kNow is 80,000 seconds into its UTC day, so the clock moved 6,400 seconds, exactly to
  // midnight. The limit therefore follows the calendar day, not the last 24 hours. The envelope
  // runs out at kNow + 86,400, so its signature is still the reason given.
  on_instruction(*state, refused_one(8));
  EXPECT_EQ(count_of(log(), ignored), 6u);
  // An expired one is a refusal like the others.
  EXPECT_EQ(ignored_text(Error::text("it has run out"), 1),
            "An instruction came in and was ignored, because it has run out.");
}

TEST_F(Instructions, AStopKeptBeforeHoldsAgainAtStart) {
  on_instruction(*state, envelope(3, kNow + 10 * kDay, stop(R"("1.4.0")")));
  clock.advance(std::chrono::seconds(kDay));
  // Loaded a day later from the same folder. Counting the week from this start would give kNow +
  // 691,200, and each restart would then lengthen the hold.
  auto again = make_agent_state(with_update());
  auto hold = again->maker_hold.copy();
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->until, kNow + 604'800);  // a week from when it was taken
  EXPECT_EQ(hold_reason(*again)->key, kStoppedByFerrolune);
  // The serial is kept along with the stop, so an envelope already taken is still not newer after
  // a restart.
  EXPECT_EQ(again->update->last_serial(), 3u);
}

// The note is missing from the reply, not null, until the app has gone back a version. The time
// 1699913600 is kNow less one day.
TEST_F(Instructions, StatusReplyUpdateFields) {
  EXPECT_EQ(json::write_compact(status_reply(*state)["update"]),
            R"({"no_way_back":null,"on_trial":false,"refused":[],)"
            R"("restart_waiting":false,"went_back":null})");
  ASSERT_TRUE(state->update->refuse("1.5.0", std::nullopt));
  state->update->set_went_back(update::WentBack{"1.5.0", "1.4.0", "it didn't start", kNow - kDay});
  state->update->restart_waiting = true;
  EXPECT_EQ(json::write_compact(status_reply(*state)["update"]),
            R"({"no_way_back":null,)"
            R"("note":"Version 1.5.0 didn't work on this computer, because it didn't start, so )"
            R"(Ferrolune went back to 1.4.0 by itself. Nothing needs doing.",)"
            R"("on_trial":false,"refused":["1.5.0"],"restart_waiting":true,)"
            R"("went_back":{"from":"1.5.0","time":1699913600,"to":"1.4.0","why":"it didn't start"}})");
}

// A folder store that keeps the instruction handler, as the hosted storage's
// signer does, so the test can hand envelopes over as storage would.
class HandingStore final : public ferrolune::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  void on_instruction(store::InstructionHandler handler) override { handler_ = std::move(handler); }
  store::InstructionHandler handler_;
};

TEST_F(Instructions, TheStoreHandsEnvelopesOver) {
  std::filesystem::create_directories(dir / "store2");
  // The test keeps its own pointer to the store, so the handler can still be called once the
  // agent's state is gone.
  auto handing = std::make_shared<HandingStore>(store::local::open(dir / "store2", false));
  AgentParts p = with_update();
  p.repo = repo::Repo::init(handing, ferrolune::testing::copy_of(keys), dir / "state2", clock).value();
  auto other = make_agent_state(std::move(p));
  listen_for_instructions(other);
  ASSERT_TRUE(handing->handler_);
  handing->handler_(envelope(1, kNow + 7200, stop("")));
  // Polled, since the hold needn't be there yet when the handler returns.
  EXPECT_TRUE(ferrolune::testing::eventually([&] { return other->maker_hold.copy().has_value(); }));
  // The hook doesn't keep the state alive.
  std::weak_ptr<AgentState> weak = other;
  // The state owns the repo, which uses the store that keeps the handler. A handler owning the
  // state would close that ring, and the state would never be freed.
  other.reset();
  EXPECT_TRUE(ferrolune::testing::eventually([&] { return weak.expired(); }));
  // The state is gone by now, so this call must find that out and return without touching it.
  handing->handler_(envelope(2, kNow + 7200, stop("")));
}

}  // namespace
}  // namespace ferrolune::daemon
