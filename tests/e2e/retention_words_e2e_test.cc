// The retention policy where a person looks for it, with the real binary
// as a throwaway user: the help of prune, versions and restore, and a
// version that the next prune takes, which `versions` says before the
// prune takes it.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using RetentionHelp = Computer;
using RetentionInWords = RunningAgent;

TEST_F(RetentionHelp, SaysWhatStaysAndWhereARestoreLands) {
  struct Case {
    std::string command;
    std::string block;
  };
  const std::string kept = "\nWhat a prune keeps:\n  From the last day, the newest snapshot of "
                           "each hour\n";
  const Case cases[] = {
      {"prune", kept},
      {"versions", kept},
      {"prune", "of two snapshots a computer took in\n  the same hour, only the later one stays."},
      {"restore",
       "\nWhere it lands:\n  A folder you protect: what it holds goes straight into --to\n"
       "  A file or folder inside one: into --to, under its own name\n"},
  };
  for (const Case& c : cases) {
    RunResult help = run_with_input(*user_, {"help", c.command}, "");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find(c.block), std::string::npos) << c.command << ":\n" << help.out;
  }
}

// Two versions of a file saved in one hour: the older snapshot goes at the
// next prune, and `versions` says so rather than giving today's date.
TEST_F(RetentionInWords, VersionsSaysWhatTheNextPruneTakes) {
  const fs::path letter = home() / "Documents/letter.txt";
  fs::create_directories(letter.parent_path());
  std::string screen;
  // Both passes in one UTC hour; a pair that straddles an hour is passed
  // over and the next pair taken.
  uint64_t first = 0;
  for (int pair = 0; pair < 3; ++pair) {
    const uint64_t hour = static_cast<uint64_t>(std::time(nullptr)) / 3600;
    for (const char* text : {"first draft", "second draft"}) {
      std::ofstream(letter) << text << " " << pair;
      give_home_to(*user_);
      ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
    }
    if (static_cast<uint64_t>(std::time(nullptr)) / 3600 == hour) {
      first = 2 * pair + 1;
      break;
    }
  }
  ASSERT_NE(first, 0u) << "every pair straddled an hour";

  auto line_of = [](uint64_t seq, const std::string& rest) {
    return std::regex("(^|\n) +" + std::to_string(seq) + "  first saved " + rest);
  };
  ASSERT_EQ(at_terminal({"versions", letter.string()}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_search(screen, line_of(first, "[^\r]*  goes at the next prune\r\n")))
      << screen;
  EXPECT_TRUE(std::regex_search(
      screen, line_of(first + 1, "[^\r]*  this is the current version\r\n$")))
      << screen;

  ASSERT_EQ(at_terminal({"prune"}, &screen), 0) << screen;
  EXPECT_TRUE(summary_of(screen).starts_with("Removed ")) << screen;
  ASSERT_EQ(at_terminal({"versions", letter.string()}, &screen), 0) << screen;
  EXPECT_FALSE(std::regex_search(screen, line_of(first, ""))) << screen;
}

}  // namespace
}  // namespace ferrolune::testing
