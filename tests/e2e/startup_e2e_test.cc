// The real agent as it starts, asked over its socket: the version in its
// start line, its status and its waiting reply is the installed bundle's,
// not the one the program was built with; a state folder that turns out to
// have been made on another computer names that computer in the status;
// and the access the agent reports is the same in every place it shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <memory>

#include "core/repo/notes.h"
#include "tests/e2e/agent_computer.h"
#include "update/bundle/bundle_maker.h"

namespace ferrolune::testing {
namespace {

class Startup : public AgentComputer {
 protected:
  fs::path app() const { return home() / "Applications/Ferrolune.app"; }
  fs::path exe() const { return app() / "Contents/Resources/bin/ferrolune"; }
  void install(const std::string& version) {
    fs::create_directories(app().parent_path());
    auto made = bundle::make(app(), {.agent = binary_for(*user_), .app = std::nullopt,
                                     .version = version, .update_key = std::nullopt});
    ASSERT_TRUE(made) << made.error().full();
    give_home_to(*user_);
  }
  std::unique_ptr<Terminal> start_bundle() {
    return std::make_unique<Terminal>(
        *user_, std::vector<std::string>{exe().string(), "daemon"}, user_->base_env());
  }
};

TEST_F(Startup, TheInstalledBundlesVersionIsShownWhetherTheBackupOpensOrNot) {
  install("4.2");
  {
    auto agent = start_bundle();
    ASSERT_TRUE(answers()) << log();
    auto status = this->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value("version", ""), "4.2") << *status;
    EXPECT_NE(log().find(" start Ferrolune 4.2\n"), std::string::npos) << log();
    stop(*agent);
  }
  // Another process holds the backup: the agent waits, and says the same.
  platform::Fd lock(::open((state() / "repo.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  auto agent = start_bundle();
  ASSERT_TRUE(answers()) << log();
  auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->value("waiting_for_storage", false)) << *status;
  EXPECT_EQ(status->value("version", ""), "4.2") << *status;
  EXPECT_EQ(status->value("full_disk_access", json::Value()), true) << *status;
  stop(*agent);
}

TEST_F(Startup, AStateFolderMadeOnAnotherComputerNamesIt) {
  {
    Terminal agent(*user_, {"daemon"});
    ASSERT_TRUE(idle()) << log();
    stop(agent);
  }
  // As a disk cloned onto another machine finds it.
  auto keys = keychain::load_keys(home());
  ASSERT_TRUE(keys) << keys.error().full();
  ASSERT_TRUE(repo::write_note(state(), names::note::kThisMac, *keys, "another-machine"));
  give_home_to(*user_);

  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  auto status = this->status();
  ASSERT_TRUE(status);
  const json::Value& copied = status->at("copied");
  ASSERT_TRUE(copied.is_object()) << *status;
  EXPECT_EQ(copied.value("kind", ""), "cloned") << copied;
  EXPECT_EQ(copied.value("from_host", ""), settings().host) << copied;
  stop(agent);
}

TEST_F(Startup, AccessIsGrantedInEveryPlaceItShows) {
  RunResult access = run_with_input(*user_, {"access"}, "");
  EXPECT_EQ(access.status, 0) << access.err;
  EXPECT_EQ(access.out, "yes\n");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->value("full_disk_access", json::Value()), true) << *status;
  auto checked = ask_agent({{"cmd", "access_check"}});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->value("full_disk_access", json::Value()), true) << *checked;
  fs::create_directories(home() / "reports");
  give_home_to(*user_);
  RunResult doctor = run_with_input(*user_, {"doctor", "--to", (home() / "reports").string()}, "");
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("ok  Folder access: The agent can reach everything.\n"),
            std::string::npos)
      << doctor.out;
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
