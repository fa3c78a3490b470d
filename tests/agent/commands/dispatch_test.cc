// The gate and the dispatch table: every command against the app and
// against any other peer, the pause and doctor limits, the replies of a
// request that doesn't read, of an unknown command, of a failing handler,
// and of every command whose handler isn't there.
#include "agent/commands/dispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agent/commands/gate.h"
#include "agent/commands/reply.h"
#include "update/this_program.h"

namespace ferrolune::daemon {
namespace {

using records::Cmd;

// The program the agent takes for itself, as the refusals name it.
const std::filesystem::path kAccepted = "/home/ana/Applications/Ferrolune.app/Contents/Resources/bin/ferrolune";
const json::Value kRefused{
    {"error",
     "that's done by running /home/ana/Applications/Ferrolune.app/Contents/Resources/bin/ferrolune "
     "at a terminal, so that nothing else running on this computer can use Ferrolune to do it"}};
// The refusal of a long pause names the command that asks for it.
json::Value pause_refused(std::string_view minutes) {
  return {{"error", "a pause of more than 60 minutes is asked for by running `ferrolune pause "
                    "--for " + std::string(minutes) + "` at a terminal, so that nothing else "
                    "running on this computer can stop backups for long"}};
}

std::string line_of(const json::Value& request) { return reply_line(request).substr(0, reply_line(request).size() - 1); }

// The gate as a connection meets it: on the line as it came.
std::optional<json::Value> gate(bool peer_not_app, std::string_view line,
                                const std::filesystem::path& accepted) {
  return gate_request(peer_not_app, records::read_command(line), accepted);
}

TEST(Gate, EveryCommandForAppAndForOtherPeers) {
  // Written out here rather than read from the protocol's table, so that a
  // row marked wrongly there shows.
  const std::set<std::string> open = {"run",    "quit",    "check",     "prune",
                                      "status", "resume",  "doctor",    "reclaim",
                                      "footprint", "access_check", "uninstall_plan"};
  for (const records::CommandSpec& spec : records::kCommands) {
    std::string name(spec.name);
    json::Value request{{"cmd", name}};
    if (name == "pause") continue;  // its own table below
    SCOPED_TRACE(name);
    EXPECT_FALSE(gate(false, line_of(request), kAccepted));
    auto other = gate(true, line_of(request), kAccepted);
    if (open.contains(name)) {
      EXPECT_FALSE(other);
    } else {
      ASSERT_TRUE(other);
      EXPECT_EQ(*other, kRefused);
    }
  }
}

TEST(Gate, PauseAndDoctorLimitsForOtherPeers) {
  struct Case {
    const char* line;
    std::optional<json::Value> refusal;
  };
  const Case cases[] = {
      {R"({"cmd":"pause","minutes":60})", std::nullopt},
      {R"({"cmd":"pause","minutes":0})", std::nullopt},
      {R"({"cmd":"pause","minutes":61})", pause_refused("61")},
      {R"({"cmd":"pause"})", pause_refused("MINUTES")},
      {R"({"cmd":"pause","minutes":null})", pause_refused("MINUTES")},
      {R"({"cmd":"pause","minutes":18446744073709551615})",
       pause_refused("18446744073709551615")},
      {R"({"cmd":"doctor"})", std::nullopt},
      {R"({"cmd":"doctor","dest":"/tmp"})", kRefused},
      {R"({"cmd":"restore","dest":"/tmp","wait":true})", kRefused},
      // Nothing to refuse: the dispatcher answers that it is unknown.
      {R"({"cmd":"no_such_command"})", std::nullopt},
      // A line that doesn't read goes on: the dispatcher answers it.
      {R"({"cmd":"pause","minutes":-1})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(gate(true, c.line, kAccepted), c.refusal);
    EXPECT_FALSE(gate(false, c.line, kAccepted));
  }
}

// The front end asks for a program with no terminal: though the peer is
// this same program, the request is judged as any other program's.
TEST(Dispatch, ARequestMadeForAProgramWithNoTerminalIsJudgedAsAnOutsiders) {
  Dispatcher dispatcher;
  std::optional<bool> outsider;
  dispatcher.route<Cmd::Pause>(
      [&](const records::PauseRequest&, const Asking& asking) -> Result<records::StatusReply> {
        outsider = asking.peer_not_app;
        return records::StatusReply{};
      });
  const json::Value long_pause = dispatcher.answer(R"({"cmd":"pause","minutes":61,"outside":true})", false);
  EXPECT_NE(long_pause.value("error", "").find("a pause of more than 60 minutes"), std::string::npos)
      << long_pause;
  EXPECT_EQ(outsider, std::nullopt);
  const struct {
    const char* line;
    bool want;
  } cases[] = {
      {R"({"cmd":"pause","minutes":30,"outside":true})", true},
      {R"({"cmd":"pause","minutes":30,"outside":false})", false},
      {R"({"cmd":"pause","minutes":30})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    outsider.reset();
    EXPECT_FALSE(dispatcher.answer(c.line, false).contains("error"));
    EXPECT_EQ(outsider, c.want);
  }
}

TEST(Dispatch, CommandsWithoutHandlerAreUnknownNotDone) {
  Dispatcher dispatcher;
  for (const records::CommandSpec& spec : records::kCommands) {
    std::string name(spec.name);
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatcher.routed(spec.cmd));
    json::Value reply = dispatcher.answer(line_of({{"cmd", name}, {"minutes", 5}}), false);
    EXPECT_EQ(reply, (json::Value{{"error", "unknown command " + name}}));
  }
}

TEST(Dispatch, RoutesByExactNameAndAnswersFailuresAsErrors) {
  Dispatcher dispatcher;
  dispatcher.route(Cmd::Status, [](const Request& r) -> Result<json::Value> {
    return json::Value{{"peer_not_app", r.peer_not_app}, {"peek", r.peek_fd}}; });
  dispatcher.route(Cmd::Check, [](const Request& r) -> Result<json::Value> {
    return fail(Error::text("the check was cancelled").caused_by(Error::format("peek {}", r.peek_fd)));
  });
  EXPECT_TRUE(dispatcher.routed(Cmd::Status));
  // Only handlers that watch the asker get the connection to peek at.
  EXPECT_EQ(dispatcher.answer(R"({"cmd":"status"})", true, 7),
            (json::Value{{"peek", -1}, {"peer_not_app", true}}));
  EXPECT_EQ(dispatcher.answer(R"({"cmd":"check"})", false, 7),
            (json::Value{{"error", "the check was cancelled: peek 7"}}));
  EXPECT_EQ(dispatcher.answer(R"({"cmd":"Status"})", false),
            (json::Value{{"error", "unknown command Status"}}));
  EXPECT_EQ(dispatcher.answer(R"({"cmd":"status "})", false),
            (json::Value{{"error", "unknown command status "}}));
  // Whoever asks: an unknown command is no less unknown from another program.
  EXPECT_EQ(dispatcher.answer(R"({"cmd":"no_such_command"})", true),
            (json::Value{{"error", "unknown command no_such_command"}}));
  // The gate comes first, whatever is routed.
  EXPECT_EQ(dispatcher.answer(R"({"cmd":"trust"})", true),
            gate(true, R"({"cmd":"trust"})", codesign::this_program().path));
}

TEST(Dispatch, RequestThatDoesntReadGetsTheReadersMessage) {
  Dispatcher dispatcher;
  for (const char* line : {"", "[]", R"({"cmd":"status","seq":"x"})", "{\"cmd\":1}"}) {
    SCOPED_TRACE(line);
    json::Value reply = dispatcher.answer(line, true);
    ASSERT_TRUE(reply.is_object());
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_TRUE(reply["error"].is_string());
    EXPECT_NE(reply["error"].get<std::string>().find(" at line "), std::string::npos) << reply;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
