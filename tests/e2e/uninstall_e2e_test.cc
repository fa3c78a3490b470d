// `uninstall` as a throwaway user with its agent running: the plan it shows,
// the word it asks for at the terminal (anything else changes nothing and
// exits 1), and, with the word, the agent stopped and the program's own
// places removed while the backup folder stays byte for byte, to be opened
// again with `recover` and the 24 words. `uninstall --plan` only tells.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "agent/shared/client.h"
#include "core/json/json_reader.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class Uninstalling : public Computer {
 protected:
  fs::path backup() const { return home() / "Backups/ferrolune"; }
  fs::path socket() const { return state() / "control.sock"; }
  fs::path unit() const { return home() / ".config/systemd/user/com.ferrolune.agent.service"; }
  fs::path keeper() const { return home() / ".local/share/ferrolune-keychain"; }

  // A backup with one pass of a letter, and a unit file as the README's
  // steps would leave it.
  std::vector<std::string> set_up_with_a_pass() {
    std::vector<std::string> words = init_local(backup());
    EXPECT_EQ(words.size(), 24u) << last_screen_;
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "dear reader";
    fs::create_directories(unit().parent_path());
    std::ofstream(unit()) << "[Service]\nExecStart=/nowhere daemon\n";
    upkeep_just_done();
    give_home_to(*user_);
    RunResult pass = run_with_input(*user_, {"backup-now"}, "");
    EXPECT_EQ(pass.status, 0) << pass.err;
    return words;
  }
  bool answers(std::chrono::milliseconds limit = 30s) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (ask_agent({{"cmd", "status"}}, 2000ms)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Every file of the backup folder with its bytes.
  std::map<fs::path, std::string> backup_bytes() const {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(backup())) {
      if (e.is_regular_file()) out[e.path()] = read(e.path());
    }
    return out;
  }
  // Runs `uninstall` at a terminal and answers its question with `answer`.
  std::pair<int, std::string> uninstall(const std::string& answer) {
    Terminal t(*user_, {"uninstall"});
    if (!t.wait_for("Type uninstall to go ahead: ")) {
      t.finish();
      return {-1, t.screen()};
    }
    t.type(answer + "\n");
    int status = t.finish();
    return {status, t.screen()};
  }
};

TEST_F(Uninstalling, AWrongWordChangesNothingAndTheRightOneRemovesAllButTheBackup) {
  const std::vector<std::string> words = set_up_with_a_pass();
  ASSERT_FALSE(HasFailure());
  const auto before = backup_bytes();
  ASSERT_FALSE(before.empty());
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers());

  for (const char* wrong : {"Uninstall", "no", "uninstal"}) {
    auto [status, screen] = uninstall(wrong);
    EXPECT_EQ(status, 1) << screen;
    EXPECT_NE(screen.find("\r\nNothing was changed.\r\n"), std::string::npos) << screen;
  }
  for (const fs::path& p : {state(), keeper(), unit(), socket()}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  }
  EXPECT_TRUE(answers());

  auto [status, screen] = uninstall("  uninstall ");
  ASSERT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("This removes from this computer:\r\n  The background agent (" +
                        unit().string() + ")\r\n  Everything Ferrolune keeps on this computer, "),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  The encryption key, in Ferrolune's key folder (" + keeper().string() +
                        ")\r\n\r\nWhat stays:\r\n  Your backup stays in " + backup().string() +
                        ", "),
            std::string::npos)
      << screen;
  // The pass left its record, so the plan says how much the backup held.
  EXPECT_NE(screen.find(" files and "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" as of the last backup. Ferrolune never deletes it, so it's yours to keep "
                        "or remove.\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Ferrolune is gone from this computer.\r\nYour backup stays in "),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("This program itself is still at "), std::string::npos) << screen;
  EXPECT_EQ(agent.finish(), 143);
  for (const fs::path& p : {state(), keeper(), unit(), socket()}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  }
  EXPECT_EQ(backup_bytes(), before);

  // The words open the backup again, and the letter comes back.
  Terminal recover(*user_, {"recover", "--local", backup().string()});
  ASSERT_TRUE(recover.wait_for("Enter your 24 words: ")) << recover.screen();
  std::string line;
  for (const std::string& w : words) line += w + " ";
  recover.type(line + "\n");
  EXPECT_TRUE(recover.wait_for("Connected. ")) << recover.screen();
  ASSERT_EQ(recover.finish(), 0) << recover.screen();
  Terminal restored(*user_, {"restore", (home() / "Documents/letter.txt").string(), "--to",
                             (home() / "back").string(), "--at", "1"});
  ASSERT_EQ(restored.finish(), 0) << restored.screen();
  auto letter = find_below(home() / "back", "letter.txt");
  ASSERT_TRUE(letter);
  EXPECT_EQ(read(*letter), "dear reader");
}

TEST_F(Uninstalling, WithNoAgentAndRunTwiceItFinishesTheJob) {
  set_up_with_a_pass();
  ASSERT_FALSE(HasFailure());
  auto [first, screen] = uninstall("uninstall");
  ASSERT_EQ(first, 0) << screen;
  EXPECT_FALSE(fs::exists(state()));
  // Nothing of its own is left: the plan is empty and running it again
  // still ends well.
  RunResult plan = run_with_input(*user_, {"uninstall", "--plan"}, "");
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.out,
            "{\"removes\":[],\"stays\":[\"Nothing in storage is touched. Ferrolune's settings "
            "couldn't be read, so it can't say where a backup might be.\"],\"word\":\"uninstall\"}\n");
  auto [again, screen2] = uninstall("uninstall");
  EXPECT_EQ(again, 0) << screen2;
  EXPECT_NE(screen2.find("Ferrolune is gone from this computer.\r\n"), std::string::npos);
}

TEST_F(Uninstalling, APlanOnlyTellsAndABackupInsideBlocksIt) {
  set_up_with_a_pass();
  ASSERT_FALSE(HasFailure());
  // The settings are lost, and a backup has been moved inside the folder.
  const fs::path inside = state() / "kept";
  fs::rename(backup(), inside);
  std::ofstream(state() / "config.json") << "{damaged";
  const std::string blocked = "Your backup is inside Ferrolune's own folder, at " + inside.string() +
                              ", so uninstalling would delete it. Move it somewhere else first, "
                              "and point the `store` in settings at the new place.";

  RunResult plan = run_with_input(*user_, {"uninstall", "--plan"}, "");
  ASSERT_EQ(plan.status, 0) << plan.err;
  json::Value v = json::parse(plan.out).value();
  EXPECT_EQ(v["blocked"], blocked);
  EXPECT_EQ(v["stays"], json::Value::array());
  EXPECT_EQ(v["word"], "uninstall");

  Terminal t(*user_, {"uninstall"});
  EXPECT_EQ(t.finish(), 1);
  EXPECT_EQ(t.screen(), "Error: " + blocked + "\r\n");
  EXPECT_TRUE(fs::exists(inside / "config"));
  EXPECT_TRUE(fs::exists(keeper()));
}

TEST_F(Uninstalling, OnlyTheAppOrAPersonAtATerminalMayGoAhead) {
  RunResult r = run_with_input(*user_, {"uninstall"}, "uninstall\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: that's done at a terminal")) << r.err;
}

}  // namespace
}  // namespace ferrolune::testing
