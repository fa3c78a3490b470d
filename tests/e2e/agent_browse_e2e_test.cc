// The front end's browsing commands answered by the running agent, with the
// real binary as a throwaway user at a terminal: each prints what the same
// command prints when no agent runs and the front end reads the backup
// itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "tests/e2e/agent_computer.h"

namespace ferrolune::testing {
namespace {

class AgentBrowse : public AgentComputer {};

TEST_F(AgentBrowse, TheFrontEndAnswersTheSameWithTheAgentRunning) {
  const fs::path docs = home() / "Documents";
  fs::create_directories(docs / "deep");
  std::ofstream(docs / "letter.txt") << "first draft";
  std::ofstream(docs / "deep/photo.raw", std::ios::binary) << std::string(200'000, 'p');
  give_home_to(*user_);
  ASSERT_EQ(at_terminal({"backup-now"}).status, 0);
  std::ofstream(docs / "letter.txt") << "second draft, longer";
  ASSERT_EQ(at_terminal({"backup-now"}).status, 0);

  const std::string letter = (docs / "letter.txt").string();
  const std::vector<std::vector<std::string>> commands = {
      {"snapshots", "--json"},
      {"ls", docs.string()},
      {"ls", (docs / "deep").string(), "--at", "1"},
      {"ls", (docs / "missing").string()},
      {"ls", letter},
      {"versions", letter, "--json"},
      {"search", "letter", "--json"},
      {"search", "photo", "--at", "1"},
      {"why", letter},
  };
  std::vector<Shown> alone;
  for (const auto& args : commands) alone.push_back(at_terminal(args));

  // The agent holds the backup from now on, so the front end can only
  // answer through it.
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0] + " " + commands[i][1]);
    Shown through_agent = at_terminal(commands[i]);
    EXPECT_EQ(through_agent.status, alone[i].status);
    EXPECT_EQ(through_agent.screen, alone[i].screen);
  }
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
  EXPECT_EQ(alone[0].status, 0) << alone[0].screen;
  EXPECT_NE(alone[1].screen.find("letter.txt"), std::string::npos) << alone[1].screen;
}

}  // namespace
}  // namespace ferrolune::testing
