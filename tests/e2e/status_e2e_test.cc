// status, pause and resume with the real binary as a throwaway user: against
// the real agent (the lines, the JSON object, a pause and its end), against
// a scripted agent (what is asked, the key order of --json, the agent's
// refusal), and with no agent at all, where each says so and succeeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>


#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "tests/e2e/agent_computer.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

const std::string kHead = "End-to-end encrypted. Only you hold the key.\n";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

struct Said {
  std::vector<std::string> args;
  std::string out;
};

using NoAgent = Computer;

TEST_F(NoAgent, EachCommandSaysSoAndSucceeds) {
  const Said cases[] = {
      // Nothing is set up here, and it says so as the doctor does.
      {{"status"},
       "The background agent isn't running.\nFerrolune isn't set up yet. Run `ferrolune init`, "
       "or `ferrolune recover` with your 24 words.\n"},
      {{"status", "--json"}, "{\"state\":\"not running\"}\n"},
      {{"pause"}, "The background agent isn't running, so nothing is happening.\n"},
      {{"pause", "--for", "5"}, "The background agent isn't running, so nothing is happening.\n"},
      {{"resume"}, "The background agent isn't running.\n"},
  };
  for (const Said& c : cases) {
    RunResult r = run_with_input(*user_, c.args, "");
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

using Scripted = Computer;

TEST_F(Scripted, WhatIsAskedAndWhatTheRepliesMakeOf) {
  const std::string refused = "backups have been paused by other programs enough";
  // Asked with no terminal, a pause says so, and the agent holds it to what
  // it grants any other program.
  const ReplyCase cases[] = {
      {{"pause", "--for", "10"}, R"({"state":"paused"})",
       R"({"cmd":"pause","minutes":10,"outside":true})", 0, "Paused.\n", ""},
      {{"pause"}, R"({"state":"paused"})", R"({"cmd":"pause","minutes":60,"outside":true})", 0,
       "Paused for an hour. For longer, run `ferrolune pause --for MINUTES` at a terminal.\n",
       ""},
      {{"pause"}, R"({"error":")" + refused + R"("})",
       R"({"cmd":"pause","minutes":60,"outside":true})", 1, "", "Error: " + refused + "\n"},
      // Resuming is never refused; with the status showing no pause, there
      // was none to end, whatever the resume's own reply.
      {{"resume"}, R"({"error":"anything"})", R"({"cmd":"resume"})", 0, "Nothing was paused.\n",
       ""},
  };
  for (const ReplyCase& c : cases) expect_reply_case(*user_, c);
  // A status that is an error or doesn't read says nothing of a pause,
  // which the resume may then have ended.
  for (const char* reply : {R"({"error":"anything"})", "[7]"}) {
    ScriptedAgent agent(*user_, std::string(reply));
    RunResult r = run_with_input(*user_, {"resume"}, "");
    EXPECT_EQ(r.status, 0) << reply << r.err;
    EXPECT_EQ(r.out, "Resumed.\n") << reply;
    EXPECT_EQ(agent.asked(), std::vector<std::string>{R"({"cmd":"resume"})"}) << reply;
  }
}

TEST_F(Scripted, StatusJsonIsTheReplyWithItsKeysInOrder) {
  ScriptedAgent agent(*user_, std::string(R"({"state":"idle","b":{"z":1,"y":2},"a":[3]})"));
  RunResult r = run_with_input(*user_, {"status", "--json"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"a\":[3],\"b\":{\"y\":2,\"z\":1},\"state\":\"idle\"}\n");
  EXPECT_EQ(agent.request_lines(), std::vector<std::string>{R"({"cmd":"status"})"});
}

using WithAgent = AgentComputer;

TEST_F(WithAgent, StatusPauseAndResume) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  // The first pass of every start has saved the few files of the set-up.
  const std::regex kIdleAfterAPass(
      "idle\n" + kHead + "Last backup (just now|[0-9]+ minutes? ago), [0-9]+ KB\n"
      // The tally of what the first pass left out runs beside the agent's
      // work, so its line may not be there yet.
      "(Skipped [^\n]+, as of (just now|[0-9]+ minutes? ago)\\.\n)?");

  RunResult status = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(std::regex_match(status.out, kIdleAfterAPass)) << status.out;

  RunResult as_json = run_with_input(*user_, {"status", "--json"}, "");
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  Result<json::Value> object = json::parse(as_json.out);
  ASSERT_TRUE(object) << as_json.out;
  EXPECT_EQ(as_json.out, json::write_compact(*object) + "\n");
  EXPECT_EQ(object->value("state", ""), "idle");
  EXPECT_EQ(object->value("encrypted", false), true);
  EXPECT_TRUE(object->contains("hold") && (*object)["hold"].is_null()) << as_json.out;

  RunResult paused = run_with_input(*user_, {"pause", "--for", "5"}, "");
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_TRUE(std::regex_match(paused.out, std::regex("Paused until " + kShownTime + "\\.\n")))
      << paused.out;
  status = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(first_line(status.out), "paused\n") << status.out;

  // With no terminal this program holds no person's place: the hour is
  // held to what the outside budget leaves, less the seconds of the pause
  // it replaces.
  RunResult hour = run_with_input(*user_, {"pause"}, "");
  EXPECT_EQ(hour.status, 0) << hour.err;
  EXPECT_TRUE(std::regex_match(
      hour.out, std::regex("Paused for (an hour|59 minutes, which is what's left of today's "
                           "hour)\\. For longer, run `ferrolune pause --for MINUTES` at a "
                           "terminal\\.\n")))
      << hour.out;
  status = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(first_line(status.out), "paused\n") << status.out;

  RunResult resumed = run_with_input(*user_, {"resume"}, "");
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "Resumed.\n");
  status = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(std::regex_match(status.out, kIdleAfterAPass)) << status.out;

  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
