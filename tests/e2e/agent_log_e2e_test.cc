// What the real agent's log says, as a throwaway user: a pass that stored
// data again for the snapshot it kept says so rather than "nothing new",
// and connections from another user are logged once for that user, however
// many there are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/running_agent.h"
#include "tests/support/as_user.h"
#include "tests/support/eventually.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_with(const std::string& text, std::string_view part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

using AgentLog = RunningAgent;

// Damage to the pack that holds a file, found by a check, is mended by the
// next pass: it stores the file's data again and keeps the snapshot.
TEST_F(AgentLog, APassThatStoresDataAgainSaysSo) {
  fs::create_directories(home() / "Documents");
  written(home() / "Documents/data.bin", 2'000'000);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t seq = seq_of(*status());

  const fs::path pack = biggest_file(store());
  ASSERT_GT(fs::file_size(pack), 1'000'000u) << pack;
  {
    std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(pack) / 2));
    f.put('\x5a');
  }
  RunResult broken = run_with_input(*user_, {"check", "--sample", "1"}, "");
  EXPECT_EQ(broken.status, 1) << broken.out << broken.err;

  const std::string mark = fmt::format(" pass stored again for snapshot {}: ", seq);
  ASSERT_TRUE(eventually([&] { return log().find(mark) != std::string::npos; }, 180s)) << log();
  for (const std::string& line : lines_with(log(), " pass nothing new since snapshot ")) {
    EXPECT_NE(line.find(", 0 bytes new, 0 uploaded, "), std::string::npos) << line;
  }
  stop(agent);
}

TEST_F(AgentLog, AnotherUsersConnectionsAreLoggedOncePerUser) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  for (int i = 0; i < 3; ++i) {
    std::optional<platform::Fd> root = connect_as(0, 0, socket());
    ASSERT_TRUE(root);
    char c = 0;
    // Closed without a byte of reply, before any request.
    EXPECT_EQ(::read(root->get(), &c, 1), 0);
  }
  const std::string refused = "refused connections from user 0, which isn't this agent's user";
  ASSERT_TRUE(eventually([&] { return log().find(refused) != std::string::npos; })) << log();
  // The agent's own user is still answered, and the lines stay one.
  ASSERT_TRUE(status());
  EXPECT_EQ(count_of(log(), refused), 1u) << log();
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
