// The handlers routed on a running agent's state, through the dispatch
// table as a connection reaches them: status, pause from the app and from
// other programs, resume, conditions and the restore status; and every
// command of the protocol has its handler.
#include "agent/commands/agent_commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "agent/commands/reply.h"
#include "agent/commands/settings_commands.h"
#include "agent/commands/surroundings_commands.h"
#include "agent/shared/paused_note.h"
#include "agent/state/status_reply.h"
#include "core/json/json_writer.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/temp_dir.h"
#include "update/this_program.h"

namespace ferrolune::daemon {
namespace {

class AgentCommands : public testing::AgentFixture {
 protected:
  AgentCommands() {
    route_agent_commands(dispatcher_, state);
    write_paused_by_others(state->state_folder(), repo->keys(), *anchor, {});
  }
  json::Value answer(const json::Value& request, bool peer_not_app = false) {
    return dispatcher_.answer(reply_line(request).substr(0, reply_line(request).size() - 1),
                              peer_not_app);
  }
  std::optional<uint64_t> paused_until() {
    MutexLock lock(state->pause.mutex);
    return state->pause.until;
  }
  Dispatcher dispatcher_;
};

TEST_F(AgentCommands, EveryCommandHasItsHandler) {
  for (const records::CommandSpec& spec : records::kCommands) {
    EXPECT_TRUE(dispatcher_.routed(spec.cmd)) << spec.name;
  }
}

TEST_F(AgentCommands, PauseAndResumeFromTheApp) {
  const uint64_t now = state->now();
  struct Case {
    json::Value request;
    std::optional<uint64_t> until;
  };
  const Case cases[] = {
      {{{"cmd", "pause"}}, kNoEnd},
      {{{"cmd", "pause"}, {"minutes", 5}}, now + 300},
      {{{"cmd", "resume"}}, std::nullopt},
      // So many minutes that the end would wrap: no end at all.
      {{{"cmd", "pause"}, {"minutes", std::numeric_limits<uint64_t>::max() / 30}}, kNoEnd},
      {{{"cmd", "resume"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    json::Value reply = answer(c.request);
    ASSERT_TRUE(reply.is_object());
    EXPECT_FALSE(reply.contains("error")) << reply;
    EXPECT_EQ(paused_until(), c.until);
    EXPECT_EQ(reply.value("state", ""), c.until ? "paused" : "idle") << reply;
  }
}

TEST_F(AgentCommands, PauseFromOtherProgramsKeepsToTheBudget) {
  const uint64_t now = state->now();
  json::Value reply = answer({{"cmd", "pause"}, {"minutes", 5}}, true);
  EXPECT_FALSE(reply.contains("error")) << reply;
  EXPECT_EQ(paused_until(), now + 300);
  EXPECT_EQ(read_paused_by_others(state->state_folder(), repo->keys(), *anchor, now),
            (PausePairs{{now, now + 300}}));
  // Without minutes it is the app's, whoever else asks.
  EXPECT_EQ(answer({{"cmd", "pause"}}, true).value("error", ""),
            "a pause of more than 60 minutes is asked for by running `ferrolune pause --for "
            "MINUTES` at a terminal, so that nothing else running on this computer can stop "
            "backups for long");
}

TEST_F(AgentCommands, ConditionsThatDontReadChangeNothing) {
  answer({{"cmd", "conditions"}, {"on_battery", true}, {"expensive_network", true}});
  EXPECT_TRUE(state->conditions.copy().on_battery);
  EXPECT_TRUE(state->conditions.copy().expensive_network);
  json::Value reply = answer({{"cmd", "conditions"}, {"on_battery", "no"}});
  EXPECT_FALSE(reply.contains("error")) << reply;
  EXPECT_TRUE(reply.contains("state")) << reply;
  EXPECT_TRUE(state->conditions.copy().on_battery);
  answer({{"cmd", "conditions"}});
  EXPECT_FALSE(state->conditions.copy().on_battery);
  EXPECT_FALSE(state->conditions.copy().expensive_network);
}

TEST_F(AgentCommands, StatusRestoreStatusAndAccessCheck) {
  EXPECT_TRUE(answer({{"cmd", "status"}}, true).contains("state"));
  EXPECT_EQ(answer({{"cmd", "restore_status"}}).value("active", true), false);
  // Nothing to test again on Linux: the status, for any peer.
  const json::Value access = answer({{"cmd", "access_check"}}, true);
  EXPECT_FALSE(access.contains("error")) << access;
  EXPECT_TRUE(access.contains("full_disk_access")) << access;
}

// The commands with request records of their own take the keys beyond the
// line's typed ones as they always did (a value of another type is not
// given), and a typed key of the wrong type still fails the line with the
// reader's own words.
TEST_F(AgentCommands, TypedRequestsKeepTheirKeysRules) {
  struct Case {
    const char* line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"cmd":"network_unblock","id":5})", std::string(kWhichNetwork)},
      {R"({"cmd":"drive_skip","id":["a"]})", std::string(kWhichDrive)},
      {R"({"cmd":"drive_notice_seen","id":"a","id":null})", std::string(kWhichDrive)},
      {R"({"cmd":"quiet_hours","start":"22:00","end":7})", std::string(kQuietHoursHalf)},
      {R"({"cmd":"rule_off","reason":false})", std::string(kWhichRule)},
      {R"({"cmd":"include_remove","path":null})", std::string(kWhichFolder)},
      {R"({"cmd":"include_add","path":3})", records::read_command(R"({"cmd":"include_add","path":3})").error().full()},
      {R"({"cmd":"pause","minutes":"5"})", records::read_command(R"({"cmd":"pause","minutes":"5"})").error().full()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_compact(dispatcher_.answer(c.line, false)),
              json::write_compact(error_reply(c.error)))
        << c.line;
  }
}

// Those answered with the status answer with the whole reply, as the
// status reply writes it.
TEST_F(AgentCommands, StatusRowsAnswerWithTheWholeStatusReply) {
  for (const char* line : {R"({"cmd":"status"})", R"({"cmd":"access_check"})",
                           R"({"cmd":"resume","extra":1})", R"({"cmd":"pause"})"}) {
    const std::string reply = json::write_compact(dispatcher_.answer(line, false));
    EXPECT_EQ(reply, json::write_compact(status_reply(*state))) << line;
  }
}

TEST_F(AgentCommands, RunPokesTheWorkerAndAsksForAFullWalkOnlyWhenItShould) {
  // Before the worker has a watcher, a poke is a flag.
  json::Value reply = answer({{"cmd", "run"}}, true);
  EXPECT_EQ(reply, (json::Value{{"hold", nullptr}, {"ok", true}}));
  {
    MutexLock lock(state->poke.mutex);
    EXPECT_TRUE(std::exchange(state->poke.poked, false));
  }
  ferrolune::testing::TempDir watched;
  std::shared_ptr<watch::Watcher> watcher = watch::Watcher::make({watched.path()}, std::nullopt, {});
  ASSERT_TRUE(watcher);
  state->watcher.set(watcher);
  struct Case {
    json::Value request;
    uint64_t walk_owed;
    bool full;
  };
  const Case cases[] = {
      {{{"cmd", "run"}}, 0, false},
      {{{"cmd", "run"}, {"full", true}}, 0, true},
      {{{"cmd", "run"}, {"full", "yes"}}, 0, false},
      {{{"cmd", "run"}, {"full", 1}}, 0, false},
      {{{"cmd", "run"}}, state->now() + 600, true},
  };
  for (const Case& c : cases) {
    state->walk_owed = c.walk_owed;
    EXPECT_EQ(answer(c.request, true).value("ok", false), true) << c.request;
    watch::Taken taken = watcher->take();
    EXPECT_TRUE(taken.poked) << c.request;
    EXPECT_EQ(taken.full, c.full) << c.request;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
