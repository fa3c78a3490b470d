// Stopping the long commands done in the front end's own process, as a
// throwaway user at a terminal: the first SIGINT or SIGTERM stops a pass, a
// prune or a check so that nothing is left holding the backup (no lease in
// storage), and the command exits as a shell reports one the signal ended
// (128 + the signal); a second signal ends a restore at once, saying so.
// What a stopped restore says is restore_stopped_e2e_test.cc's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "tests/e2e/big_backup.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

// Whether this computer holds a lease on the backup (or is writing one).
bool lease_held(const fs::path& backup) {
  std::error_code ec;
  return !fs::is_empty(backup / "leases", ec) && !ec;
}

// Bytes the process has read so far.
uint64_t bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

class StoppingLongWork : public BigBackup {
 protected:
  // Runs `args` and sends `signals` once `begun` says the work is under way
  // (or gives up when the command ends first); the exit status and screen.
  int stopped(const std::vector<std::string>& args, const std::vector<int>& signals,
              const std::function<bool(pid_t)>& begun, std::string* screen) {
    Terminal t(*user_, args);
    auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!begun(t.pid()) && std::chrono::steady_clock::now() < give_up &&
           !t.wait_for("\n", 1ms)) {
    }
    for (int s : signals) ::kill(t.pid(), s);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }
};

TEST_F(StoppingLongWork, APassAPruneOrACheckStopsAndLetsTheBackupGo) {
  back_up();
  ASSERT_FALSE(lease_held(backup()));
  const fs::path folder = backup();
  const auto holds_lease = [folder](pid_t) { return lease_held(folder); };
  // Well into the packs: the check reads every one of them.
  const auto reading_packs = [](pid_t pid) { return bytes_read(pid) > 3 * kFileBytes / 2; };
  struct Case {
    std::vector<std::string> args;
    int signal;
    std::function<bool(pid_t)> begun;
  };
  const Case cases[] = {
      {{"backup-now", "--full"}, SIGINT, holds_lease},
      {{"prune"}, SIGTERM, holds_lease},
      {{"check", "--sample", "1"}, SIGINT, reading_packs},
  };
  for (const Case& c : cases) {
    std::string screen;
    int status = stopped(c.args, {c.signal}, c.begun, &screen);
    // Stopped, or done before the signal came; never ended by it.
    EXPECT_TRUE(status == 0 || status == 128 + c.signal)
        << c.args[0] << " ended with " << status << "\n" << screen;
    if (status != 0) {
      EXPECT_NE(screen.find("Error: stopped"), std::string::npos) << screen;
    }
    EXPECT_FALSE(lease_held(backup())) << c.args[0] << " left its lease in storage";
  }
}

// Two signals close together: the second ends the process at once, unless
// the first has stopped the restore already; either way with a word, and
// with 128 + the signal that ended it.
TEST_F(StoppingLongWork, ASecondSignalEndsARestoreAtOnceWithAWord) {
  back_up();
  const fs::path out = home() / "Out";
  std::string screen;
  const auto writing = [out](pid_t) { return fs::exists(out); };
  const int status = stopped({"restore", big().string(), "--to", out.string()}, {SIGTERM, SIGINT},
                             writing, &screen);
  EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << "\n" << screen;
  EXPECT_EQ(screen.find("Restored"), std::string::npos) << screen;
  EXPECT_TRUE(screen.ends_with("Error: stopped\r\n") || screen.find("Stopped ") != std::string::npos)
      << screen;
}

}  // namespace
}  // namespace ferrolune::testing
