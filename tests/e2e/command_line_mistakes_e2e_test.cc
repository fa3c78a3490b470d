// Mistakes on the command line, met as a person or a script meets them,
// with the real binary as a throwaway user and nothing set up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/computer.h"
#include "tests/e2e/front_end.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

using Mistakes = Computer;

TEST_F(Mistakes, APauseOfNoMinutesIsAMistake) {
  ScriptedAgent agent(*user_, std::string(R"({"state":"paused"})"));
  RunResult r = run_with_input(*user_, {"pause", "--for", "0"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: invalid value '0' for '--for <MINUTES>': it must be 1 or more\n\n"
            "For more information, try '--help'.\n");
  EXPECT_TRUE(agent.requests_of("pause").empty());
}

// A mistake on the command line is said on standard error with the status
// of a mistake: a mistake in the words themselves with the usage line,
// which shows the options the command takes; one about a value, with none.
// A program that asked for JSON finds the mistake as JSON where it reads
// the answer, with the person's words unchanged on standard error; without
// --json standard output stays empty.
TEST_F(Mistakes, OnTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string out = {};  // only for a program that asked for JSON
  };
  const std::string more = "\nFor more information, try '--help'.\n";
  const std::string fulll = "error: unexpected argument '--fulll' found\n\n"
                            "  tip: a similar argument exists: '--full'\n\n"
                            "Usage: ferrolune backup-now [--json] [--full]\n" + more;
  const Case cases[] = {
      {{"init", "--cloud", "x", "--local", "/y"},
       "error: the argument '--cloud <CLOUD>' cannot be used with '--local <LOCAL>'\n\n"
       "Usage: ferrolune init [--cloud <CLOUD>] [--local <LOCAL>] [--s3-config <S3_CONFIG>] "
       "[--source <SOURCE>]... [--machine]\n" + more},
      {{"snapshots", "--json", "--json"},
       "error: the argument '--json' cannot be used multiple times\n\n"
       "Usage: ferrolune snapshots [--json]\n" + more,
       "{\"error\":\"the argument '--json' cannot be used multiple times\"}\n"},
      {{"request-code"},
       "error: the following required arguments were not provided:\n  --cloud <CLOUD>\n\n"
       "Usage: ferrolune request-code --cloud <CLOUD> [--email <EMAIL>]\n" + more},
      {{"ls"},
       "error: the following required arguments were not provided:\n  <PATH>\n\n"
       "Usage: ferrolune ls [--at <AT>] <PATH>\n" + more},
      {{"ls", "/", "--at", "7/"},
       "error: invalid value '7/' for '--at <AT>': 7/ isn't a snapshot. `ferrolune snapshots` "
       "lists them\n" + more},
      {{"pause", "--for", "-5"},
       "error: unexpected argument '-5' found\n\nUsage: ferrolune pause [--for <MINUTES>]\n" +
           more},
      {{"versions", ""}, "error: a value is required for '<PATH>' but none was supplied\n" + more},
      {{"drives", "add", "\xff"},
       "error: invalid UTF-8 was detected in one or more arguments\n\n"
       "Usage: ferrolune drives add <NAME>\n" + more},
      {{"footprnt"},
       "error: unrecognized subcommand 'footprnt'\n\n  tip: a similar subcommand exists: "
       "'footprint'\n\nUsage: ferrolune <COMMAND>\n" + more},
      {{"backup-now", "--json", "--fulll"}, fulll,
       "{\"error\":\"unexpected argument '--fulll' found; a similar argument exists: "
       "'--full'\"}\n"},
      {{"backup-now", "--fulll"}, fulll},
  };
  for (const Case& c : cases) {
    RunResult r = run_with_input(*user_, c.args, "");
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

}  // namespace
}  // namespace ferrolune::testing
