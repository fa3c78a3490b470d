// The systemd user unit as the manager reads it: every line understood, its
// command found. A key the manager doesn't know, or a value it can't read,
// is only a warning to it and would leave the agent less confined than the
// file says, so any output at all fails.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {
namespace {

namespace fs = std::filesystem;

TEST(AgentUnit, TheServiceManagerReadsItWithoutAWord) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze here";
  TempDir home("ferrolune-unit");
  // %h in the unit is the home folder; its program must be there.
  const fs::path program = home / "Applications/Ferrolune.app/Contents/Resources/bin/ferrolune";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/true", program);
  const fs::path unit = home / "com.ferrolune.agent.service";
  fs::copy_file(FERROLUNE_AGENT_UNIT, unit);
  ShellResult verified = shell("HOME=" + home.path().string() +
                               " systemd-analyze verify " + unit.string() + " 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(verified.out, "");
}

// The agent ends on SIGTERM with 128 and the signal's number, as a shell
// would show it; the manager counts only 0 and a death by signal as clean,
// so without the line a `systemctl --user stop` would leave the unit failed.
TEST(AgentUnit, AStopBySignalIsClean) {
  const std::string unit = read(FERROLUNE_AGENT_UNIT);
  const std::string clean = "\nSuccessExitStatus=" + std::to_string(128 + SIGINT) + " " +
                            std::to_string(128 + SIGTERM) + "\n";
  EXPECT_NE(unit.find(clean), std::string::npos) << unit;
}

}  // namespace
}  // namespace ferrolune::testing
