// Getting started as a newcomer meets it, each computer a throwaway user at
// a terminal: the scripts that build, run and install the program (from a
// copy of the clone's scripts, script_clone.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/e2e/script_clone.h"
#include "tests/support/shell.h"

namespace ferrolune::testing {
namespace {

using Scripts = ScriptClone;

// Run again with the program built already, the script says nothing of the
// build; a build with something to do still shows its lines.
TEST_F(Scripts, RunSaysNothingOfABuildWithNothingToDo) {
  Terminal quiet(*user_, script({"--version"}), env());
  EXPECT_EQ(quiet.finish(), 0);
  EXPECT_EQ(quiet.screen(), "ferrolune 0.1.3\r\n");

  std::ofstream(built()) << "[1/2] Building CXX object cli/CMakeFiles/main.cc.o\n"
                            "[2/2] Linking CXX executable cli/ferrolune\n";
  give_home_to(*user_);
  Terminal building(*user_, script({"--version"}), env());
  EXPECT_EQ(building.finish(), 0);
  EXPECT_EQ(building.screen(),
            "[1/2] Building CXX object cli/CMakeFiles/main.cc.o\r\n"
            "[2/2] Linking CXX executable cli/ferrolune\r\n"
            "ferrolune 0.1.3\r\n");
}

// A HOME the program would refuse is refused before the build, in the
// program's own words.
TEST_F(Scripts, RunRefusesAnotherHomeBeforeBuilding) {
  auto elsewhere = env();
  elsewhere["HOME"] = "/tmp";
  for (const char* name : {"run", "install"}) {
    Terminal t(*user_, script({}, name), elsewhere);
    EXPECT_EQ(t.finish(), 1) << name;
    EXPECT_EQ(t.screen(),
              "Error: HOME isn't this user's home folder, and Ferrolune only works in that one. "
              "Set HOME to that folder, or unset it\r\n")
        << name;
  }
  EXPECT_FALSE(fs::exists(calls()));
}

// The program, installed as the user's own: `ferrolune` on the PATH the
// user's profile gives, the bundle the unit starts, the unit itself; and
// the same again when run a second time.
TEST_F(Scripts, InstallPutsFerroluneOnThePathAndIsSafeToRunAgain) {
  fs::create_directories(release() / "update/bundle");
  link_or_copy(user_->reachable(FERROLUNE_BUNDLE_TOOL),
               release() / "update/bundle/ferrolune-bundle");
  const fs::path link = home() / ".local/bin/ferrolune";
  const fs::path program = home() / "Applications/Ferrolune.app/Contents/Resources/bin/ferrolune";
  const fs::path unit = home() / ".config/systemd/user/com.ferrolune.agent.service";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Terminal t(*user_, script({}, "install"), env());
    EXPECT_EQ(t.finish(), 0) << t.screen();
    EXPECT_NE(t.screen().find("`ferrolune` is " + link.string() + ", a link to " +
                              program.string() + ".\r\n"),
              std::string::npos)
        << t.screen();
    EXPECT_EQ(fs::read_symlink(link), program);
    EXPECT_EQ(read(unit), read(source() / kUnit));
    RunResult version = run_argv_with_input(*user_, {link.string(), "--version"}, "");
    EXPECT_EQ(version.out, "ferrolune 0.1.3\n") << version.err;
  }
  // Installed for a person, into that person's home.
  ShellResult as_root = shell("HOME=/root " + script({}, "install")[0] + " 2>&1");
  EXPECT_EQ(as_root.status, 1);
  EXPECT_EQ(as_root.out,
            "Error: Ferrolune is installed for the user whose files it backs up. Run "
            "scripts/install as that user, not as root\n");
}

}  // namespace
}  // namespace ferrolune::testing
