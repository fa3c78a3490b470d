// `ferrolune health`: what a new version proves before the agent switches
// to it.
#include "update/health.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/state_names.h"
#include "core/repo/notes.h"
#include "core/state/keychain.h"
#include "core/state/save.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;

// Every case here sees the outcome through verdict(), which runs health() on home_ and gives
// either "pass" or the error's full text, so a test can tell one failure from another.
class Health : public ::testing::Test {
 public:
  // A computer set up as init leaves it: settings and the key in the keeper.
  void set_up() {
    config::Config config;
    config.store = config::LocalStore{dir_ / "store", false};
    config.host = "test-host";
    ASSERT_TRUE(config::save(config, home_));
    ASSERT_TRUE(keychain::save_master_key(keys_.master(), home_));
  }
  std::string verdict() {
    auto r = health(home_);
    return r ? "pass" : r.error().full();
  }
  // Members are built in the order declared, so dir_ has to stay above home_, and home_ above
  // folder_. keys_ is made once per test, so each set_up() within one test stores the same master
  // key.
  ferrolune::testing::TempDir dir_{"ferrolune-health"};
  fs::path home_ = dir_ / "home";
  fs::path folder_ = home_ / config::kStateFolder;
  keys::Keys keys_ = keys::Keys::generate();
};

TEST_F(Health, AComputerNotSetUpPassesWithoutTouchingTheKeyKeeper) {
  fs::create_directories(home_);
  EXPECT_EQ(verdict(), "pass");
  EXPECT_FALSE(fs::exists(home_ / ".local"));
  EXPECT_EQ(health(std::nullopt).error().full(), "there's no home folder for this user");
}

TEST_F(Health, ASetUpComputerPassesOnlyWhenItsSettingsKeyAndNotesWork) {
  struct Case {
    const char* name;
    std::function<void(Health&)> change;
    bool passes;
  };
  const Case cases[] = {
      {"as set up", [](Health&) {}, true},
      {"its own note", [](Health& t) {
         // Sealed with keys_, whose master key set_up() stored, so the note opens. The last case
         // writes the same note under freshly generated keys and must fail.
         ASSERT_TRUE(repo::write_note(t.folder_, names::note::kComputer, t.keys_, "id"));
       }, true},
      {"no key in the keeper", [](Health& t) { ASSERT_TRUE(keychain::remove(t.home_)); }, false},
      {"settings that don't read",
       [](Health& t) { std::ofstream(t.folder_ / "config.json", std::ios::trunc) << "{"; }, false},
      {"a note sealed with another key", [](Health& t) {
         ASSERT_TRUE(repo::write_note(t.folder_, names::note::kComputer, keys::Keys::generate(), "id"));
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A note written by one case would otherwise still be there to decide the next.
    fs::remove_all(home_);
    set_up();
    c.change(*this);
    if (c.passes) {
      EXPECT_EQ(verdict(), "pass");
    } else {
      EXPECT_NE(verdict(), "pass");
    }
  }
  // The loop only asks that a failure isn't "pass"; this pins the exact words for a note that
  // won't open.
  set_up();
  ASSERT_TRUE(repo::write_note(folder_, names::note::kComputer, keys::Keys::generate(), "id"));
  EXPECT_EQ(verdict(), "this computer's own notes won't open");
}

}  // namespace
}  // namespace ferrolune::update
