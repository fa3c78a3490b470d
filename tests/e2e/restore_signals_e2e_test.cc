// Stopping the long commands done in the front end's own process, as a
// throwaway user at a terminal: the first SIGINT or SIGTERM stops a restore
// cleanly (no file under its final name is half-written, and running it
// again finishes the job), and stops a pass, a prune or a check so that
// nothing is left holding the backup (no lease in storage); a second signal
// ends the process at once with status 143.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include "tests/e2e/computer.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

class BigBackup : public Computer {
 protected:
  static constexpr int kFiles = 8;
  static constexpr size_t kFileBytes = 16'000'000;

  fs::path big() const { return home() / "Documents/big"; }
  fs::path backup() const { return home() / "Backups/ferrolune"; }

  // Enough data that a restore of it is still writing when the signals come.
  void back_up() {
    ASSERT_EQ(init_local(backup()).size(), 24u) << last_screen_;
    fs::create_directories(big());
    std::mt19937_64 random(11);
    for (int i = 0; i < kFiles; ++i) {
      std::string data(kFileBytes, '\0');
      for (size_t at = 0; at + 8 <= data.size(); at += 8) {
        uint64_t v = random();
        std::memcpy(data.data() + at, &v, 8);
      }
      std::ofstream(big() / ("part" + std::to_string(i)), std::ios::binary) << data;
    }
    give_home_to(*user_);
    RunResult r = run_with_input(*user_, {"backup-now"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

class StoppingARestore : public BigBackup {
 protected:

  // Starts restoring the big folder into `dest` and sends `signals` once
  // the restore has begun to write there; the exit status and screen.
  int restore_with(const fs::path& dest, const std::vector<int>& signals, std::string* screen) {
    Terminal t(*user_, {"restore", big().string(), "--to", dest.string()});
    auto give_up = std::chrono::steady_clock::now() + 120s;
    // Any line on the screen means it ended before writing anything.
    while (!fs::exists(dest) && std::chrono::steady_clock::now() < give_up &&
           !t.wait_for("\n", 1ms)) {
    }
    for (int s : signals) ::kill(t.pid(), s);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }

  // Every file the restore put under its final name is whole; how many.
  int whole_files_below(const fs::path& dest) {
    int whole = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.rfind("part", 0) != 0) continue;
      EXPECT_EQ(read(entry.path()), read(big() / name)) << entry.path();
      ++whole;
    }
    return whole;
  }
};

TEST_F(StoppingARestore, TheFirstSignalStopsItCleanly) {
  back_up();
  for (int signal : {SIGINT, SIGTERM}) {
    const fs::path dest = home() / ("Out" + std::to_string(signal));
    std::string screen;
    EXPECT_EQ(restore_with(dest, {signal}, &screen), 1) << screen;
    EXPECT_EQ(screen.rfind("Error: ", 0), 0u) << screen;
    EXPECT_NE(screen.find("stopped"), std::string::npos) << screen;
    EXPECT_LT(whole_files_below(dest), kFiles) << "the restore ended before the signal";

    // Run again, it finishes what was stopped.
    Terminal again(*user_, {"restore", big().string(), "--to", dest.string()});
    EXPECT_EQ(again.finish(), 0) << again.screen();
    EXPECT_EQ(whole_files_below(dest), kFiles);
  }
}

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
  // Runs `args` and sends `signal` once `begun` says the work is under way
  // (or gives up when the command ends first); the exit status and screen.
  int stopped(const std::vector<std::string>& args, int signal,
              const std::function<bool(pid_t)>& begun, std::string* screen) {
    Terminal t(*user_, args);
    auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!begun(t.pid()) && std::chrono::steady_clock::now() < give_up &&
           !t.wait_for("\n", 1ms)) {
    }
    ::kill(t.pid(), signal);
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
    int status = stopped(c.args, c.signal, c.begun, &screen);
    // Stopped, or done before the signal came; never ended by it.
    EXPECT_TRUE(status == 0 || status == 1) << c.args[0] << " ended with " << status << "\n" << screen;
    if (status == 1) {
      EXPECT_NE(screen.find("Error: stopped"), std::string::npos) << screen;
    }
    EXPECT_FALSE(lease_held(backup())) << c.args[0] << " left its lease in storage";
  }
}

TEST_F(StoppingARestore, ASecondSignalEndsTheProcessAtOnce) {
  back_up();
  std::string screen;
  EXPECT_EQ(restore_with(home() / "Out", {SIGTERM, SIGINT}, &screen), 143) << screen;
  EXPECT_EQ(screen.find("Restored"), std::string::npos) << screen;
}

}  // namespace
}  // namespace ferrolune::testing
