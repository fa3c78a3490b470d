// Getting started as a newcomer meets it, each computer a throwaway user at
// a terminal: a set-up left at the word quiz or answered wrong, and how the
// words are found again; a set-up that failed, run again; the scripts that
// build, run and install the program (from a copy of the clone's scripts,
// script_clone.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/e2e/script_clone.h"
#include "tests/support/shell.h"
#include "update/codesign.h"
#include "update/manifest.h"

namespace ferrolune::testing {
namespace {

using GettingStarted = Computer;

const std::string kWordsWait =
    "Error: nothing is uploaded until you've confirmed your 24 words. Run `ferrolune "
    "confirm-words`, and `ferrolune words` to see them again first\r\n";

// The backup is made, but nothing will be uploaded: the set-up fails, says
// which words were wrong, and how to go on.
TEST_F(GettingStarted, AWrongQuizAnswerLeavesTheWordsPendingAndFails) {
  Terminal t(*user_, {"init", "--local", (home() / "b").string()});
  ASSERT_QUIZ_REACHED(t);
  const std::vector<std::string> words = shown_words(t.screen());
  ASSERT_EQ(words.size(), 24u) << t.screen();
  std::vector<std::string> asked;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.wait_for("Word ") && t.wait_for(": ")) << t.screen();
    asked.push_back(t.gap());
    // The first is right, the other two aren't.
    t.type((i == 0 ? words.at(std::stoul(asked.back()) - 1) : "nope") + "\n");
  }
  ASSERT_TRUE(t.wait_for("Error: words " + asked[1] + " and " + asked[2] +
                         " don't match. Check your paper and try again. Nothing is uploaded "
                         "until they're confirmed, so run `ferrolune confirm-words` when you're "
                         "ready, and `ferrolune words` to see them again first\r\n"))
      << t.screen();
  EXPECT_EQ(t.finish(), 1);
  EXPECT_TRUE(fs::exists(home() / "b/config"));
  EXPECT_TRUE(fs::exists(state() / "words-pending"));
  EXPECT_FALSE(settings().words_confirmed);
}

const std::string kStartOver =
    "To start over with another place, run `ferrolune uninstall`, which leaves the backup made "
    "so far where it is, then `ferrolune init` again";

// Ctrl-C at the quiz leaves a backup whose words wait: the stop itself, a
// second set-up and what refuses to back up name the commands that show
// the words and finish the set-up, and the help lists them.
TEST_F(GettingStarted, ASetUpLeftAtTheQuizSaysWhereTheWordsAre) {
  std::vector<std::string> shown;
  {
    Terminal t(*user_, {"init", "--local", (home() / "b").string()});
    ASSERT_QUIZ_REACHED(t);
    shown = shown_words(t.screen());
    ASSERT_TRUE(t.wait_for("Word ") && t.wait_for(": ")) << t.screen();
    t.type("\x03");
    EXPECT_EQ(t.finish(), 128 + SIGINT);
    EXPECT_TRUE(t.screen().ends_with(
        ": \r\nStopped before your words were confirmed, so nothing is uploaded yet. Run "
        "`ferrolune words` to see them again and `ferrolune confirm-words` to type three of them "
        "back. " + kStartOver + ".\r\n"))
        << t.screen();
    EXPECT_TRUE(t.echoing());
  }
  ASSERT_EQ(shown.size(), 24u);

  Terminal again(*user_, {"init", "--local", (home() / "other").string()});
  EXPECT_EQ(again.finish(), 1);
  EXPECT_EQ(again.screen(),
            "Error: this computer already has a backup, set up with 24 words that aren't "
            "confirmed yet. To finish setting it up, run `ferrolune words` to see them again and "
            "`ferrolune confirm-words` to type three of them back. " + kStartOver + "\r\n");
  EXPECT_FALSE(fs::exists(home() / "other"));

  Terminal refused(*user_, {"backup-now"});
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_EQ(refused.screen(), kWordsWait);

  RunResult help = run_with_input(*user_, {"help"}, "");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  words +Show your 24 words again")))
      << help.out;

  Terminal words(*user_, {"words"});
  EXPECT_EQ(words.finish(), 0);
  EXPECT_EQ(shown_words(words.screen()), shown) << words.screen();

  // Starting over as the texts say: the first backup stays, and the new
  // place is taken.
  Terminal uninstall(*user_, {"uninstall"});
  ASSERT_TRUE(uninstall.wait_for("Type uninstall to go ahead: ")) << uninstall.screen();
  uninstall.type("uninstall\n");
  ASSERT_EQ(uninstall.finish(), 0) << uninstall.screen();
  Terminal elsewhere(*user_, {"init", "--local", (home() / "other").string()});
  ASSERT_QUIZ_REACHED(elsewhere);
  EXPECT_TRUE(fs::exists(home() / "b/config"));
  EXPECT_TRUE(fs::exists(home() / "other/config"));
}

// Without `--source` a pass takes the home folder and the disks of this
// computer's own mounted in the user's drive folders: `init` names both,
// and the setting that leaves those disks out. A second `init` says where
// the backup is and how to set up elsewhere instead; with `--source`, the
// folders named are all that is protected.
TEST_F(GettingStarted, InitNamesEveryPlaceItProtects) {
  const std::string file = (state() / "config.json").string();
  ASSERT_EQ(init_local(home() / "b").size(), 24u) << last_screen_;
  EXPECT_TRUE(last_screen_.ends_with(
      "That's them. Backing up can start.\r\nIt protects:\r\n  " +
      fs::canonical(home()).string() +
      "\r\nand whatever disks of this computer's own are mounted in /media/" + user_->name() +
      " or /run/media/" + user_->name() + ".\r\nTo change that, edit `sources` in " + file +
      ": a folder added there is taken in with nothing to accept. One taken out, or "
      "`only_sources` set to true to leave those disks out, waits for `ferrolune settings "
      "accept`.\r\n"))
      << last_screen_;

  Terminal again(*user_, {"init", "--local", (home() / "other").string()});
  EXPECT_EQ(again.finish(), 1);
  EXPECT_EQ(again.screen(), "Error: this computer is set up already, and backs up to the folder " +
                                (home() / "b").string() + ". To set up somewhere else, run "
                                "`ferrolune uninstall` first, which leaves that backup where it "
                                "is, then `ferrolune init` again\r\n");
  EXPECT_FALSE(fs::exists(home() / "other"));

  Terminal uninstall(*user_, {"uninstall"});
  ASSERT_TRUE(uninstall.wait_for("Type uninstall to go ahead: ")) << uninstall.screen();
  uninstall.type("uninstall\n");
  ASSERT_EQ(uninstall.finish(), 0) << uninstall.screen();
  const fs::path docs = home() / "Documents";
  fs::create_directories(docs);
  give_home_to(*user_);
  Terminal t(*user_, {"init", "--local", (home() / "other").string(), "--source", docs.string()});
  ASSERT_QUIZ_REACHED(t);
  pass_quiz(t, shown_words(t.screen()));
  EXPECT_EQ(t.finish(), 0);
  EXPECT_TRUE(t.screen().ends_with("It protects:\r\n  " + fs::canonical(docs).string() +
                                   "\r\nTo change that, edit `sources` in " + file +
                                   ": a folder added there is taken in with nothing to "
                                   "accept, and one taken out waits for `ferrolune settings "
                                   "accept`.\r\n"))
      << t.screen();
}

// A folder to protect that isn't there (the README's own example on a
// fresh account) would be backed up as nothing, pass after pass: refused,
// by name, before anything is made.
TEST_F(GettingStarted, AFolderToProtectThatIsntThereIsRefused) {
  fs::create_directories(home() / "Documents");
  give_home_to(*user_);
  const fs::path missing = home() / "Pictures";
  Terminal t(*user_, {"init", "--local", (home() / "b").string(), "--source",
                      (home() / "Documents").string(), "--source", missing.string()});
  ASSERT_TRUE(t.wait_for("Error: ")) << t.screen();  // not the words and their quiz
  EXPECT_EQ(t.finish(), 1);
  EXPECT_EQ(t.screen(), "Error: there's no folder " + missing.string() +
                            ", so nothing in it could be backed up. Make the folder first, or "
                            "leave it out of `--source`\r\n");
  EXPECT_FALSE(fs::exists(home() / "b"));
  EXPECT_FALSE(key_kept());
}

// ~/.local/share of `user` made root's, as a home put together by hand may
// have it: the user can't make the folder that keeps the backup key.
fs::path share_not_writable(const ThrowawayUser& user) {
  const fs::path share = user.home() / ".local/share";
  fs::create_directories(share);
  EXPECT_EQ(::chown(share.c_str(), 0, 0), 0);
  fs::permissions(share, fs::perms(0755));
  return share;
}

// A set-up that fails once the backup is made (here the key can't be kept)
// takes back the backup it made, so that once the cause is put right the
// same set-up goes through; it says what failed in this system's terms.
// A backup that was there already is never taken back.
TEST_F(GettingStarted, ASetUpThatFailsTakesBackTheBackupItMade) {
  const fs::path share = share_not_writable(*user_);
  const fs::path folder = home() / "Backups/ferrolune";
  Terminal failed(*user_, {"init", "--local", folder.string()});
  EXPECT_EQ(failed.finish(), 1);
  EXPECT_TRUE(failed.screen().starts_with(
      "Error: saving the backup key to " +
      (share / "ferrolune-keychain/com.ferrolune.key/master").string() + "\r\n"))
      << failed.screen();
  EXPECT_NE(failed.screen().find("Permission denied"), std::string::npos) << failed.screen();
  EXPECT_FALSE(fs::exists(folder / "config"));
  EXPECT_FALSE(key_kept());

  // The cause put right, the same set-up goes through.
  ASSERT_EQ(::chown(share.c_str(), user_->uid(), user_->gid()), 0);
  ASSERT_EQ(init_local(folder).size(), 24u) << last_screen_;
  const std::string config = read(folder / "config");

  // Another computer that can't keep its key either, set up in that
  // folder: refused, and the backup there stays as it was.
  ThrowawayUser other;
  share_not_writable(other);
  for (const fs::path& above : {home(), folder.parent_path()}) {
    fs::permissions(above, fs::perms(0755));
  }
  fs::permissions(folder, fs::perms::all, fs::perm_options::add);
  Terminal again(other, {"init", "--local", folder.string()});
  EXPECT_EQ(again.finish(), 1);
  EXPECT_NE(again.screen().find("a backup already exists here"), std::string::npos)
      << again.screen();
  EXPECT_EQ(read(folder / "config"), config);
  EXPECT_FALSE(*keychain::has_key(other.home()));
}

// What `--version` says of a program built from this clone, as git tells
// it: the commit, and whether files git tracks have changes not committed.
std::string version_of_this_clone() {
  const std::string git = "git -C '" FERROLUNE_SOURCE_DIR "' --no-optional-locks ";
  auto line = [](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  const ShellResult top = shell(git + "rev-parse --show-toplevel 2>/dev/null");
  const ShellResult commit = shell(git + "rev-parse --short HEAD 2>/dev/null");
  std::error_code ec;
  std::string origin = "commit unknown: not built from a git checkout";
  if (top.status == 0 && commit.status == 0 &&
      fs::equivalent(line(top.out), FERROLUNE_SOURCE_DIR, ec)) {
    origin = "commit " + line(commit.out);
    if (!shell(git + "status --porcelain --untracked-files=no").out.empty()) {
      origin += ", with changes not committed";
    }
  }
  return "ferrolune 0.1.3 (" + origin + ")";
}

// The scripts with the bundle maker built already, as install needs it.
class Scripts : public ScriptClone {
 protected:
  void SetUp() override {
    ScriptClone::SetUp();
    if (!user_) return;
    fs::create_directories(release() / "update/bundle");
    link_or_copy(user_->reachable(FERROLUNE_BUNDLE_TOOL),
                 release() / "update/bundle/ferrolune-bundle");
  }
};

// Run again with the program built already, the script says nothing of the
// build, nor of the commit the build notes every time; a build with
// something to do still shows its lines. The program names the commit it
// was built from.
TEST_F(Scripts, RunSaysNothingOfABuildWithNothingToDo) {
  Terminal quiet(*user_, script({"--version"}), env());
  EXPECT_EQ(quiet.finish(), 0);
  EXPECT_EQ(quiet.screen(), version_of_this_clone() + "\r\n");

  std::ofstream(built()) << "[1/1] Noting the commit this build is made from\n";
  give_home_to(*user_);
  Terminal noted(*user_, script({"--version"}), env());
  EXPECT_EQ(noted.finish(), 0);
  EXPECT_EQ(noted.screen(), version_of_this_clone() + "\r\n");

  std::ofstream(built()) << "[1/2] Building CXX object cli/CMakeFiles/main.cc.o\n"
                            "[2/2] Linking CXX executable cli/ferrolune\n";
  give_home_to(*user_);
  Terminal building(*user_, script({"--version"}), env());
  EXPECT_EQ(building.finish(), 0);
  EXPECT_EQ(building.screen(),
            "[1/2] Building CXX object cli/CMakeFiles/main.cc.o\r\n"
            "[2/2] Linking CXX executable cli/ferrolune\r\n" +
                version_of_this_clone() + "\r\n");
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

// The names of the debug sections `file` carries, as readelf lists them.
std::vector<std::string> debug_sections(const fs::path& file) {
  ShellResult listed = shell("readelf --section-headers --wide '" + file.string() + "' 2>&1");
  EXPECT_EQ(listed.status, 0) << file;
  std::vector<std::string> names;
  const std::regex name(R"(\] (\.debug_\w+) )");
  for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), name), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The file name a program's debug link gives, where gdb looks for its debug
// information beside it.
std::string debug_link(const fs::path& file) {
  ShellResult dumped = shell("readelf --string-dump=.gnu_debuglink '" + file.string() + "' 2>&1");
  std::smatch found;
  return std::regex_search(dumped.out, found, std::regex(R"(\]\s+(\S+)\n)")) ? found[1].str()
                                                                                  : dumped.out;
}

// The program, installed as the user's own: `ferrolune` on the PATH the
// user's profile gives, the bundle the unit starts, the unit itself; and
// the same again when run a second time, with nothing left to build, when it
// says nothing of a build that takes a while. The app's program carries no debug
// information (a hundred megabytes and more, twice over with the copy an
// update keeps): that stays beside the build's program, which is byte for
// byte the installed one, so that scripts/run's program is the agent's own
// front end; and the app's signature holds for what was installed, as an
// update checks it.
TEST_F(Scripts, InstallPutsFerroluneOnThePathAndIsSafeToRunAgain) {
  const fs::path link = home() / ".local/bin/ferrolune";
  const fs::path app = home() / "Applications/Ferrolune.app";
  const fs::path program = app / codesign::kAgentExecutable;
  const fs::path built_program = release() / "cli/ferrolune";
  ASSERT_FALSE(debug_sections(built_program).empty()) << "needs a program with debug information";
  const fs::path unit = home() / ".config/systemd/user/com.ferrolune.agent.service";
  const fs::path log = clone_ / "build/install.log";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const bool builds = run == 0;
    if (builds) {
      std::ofstream(built()) << "[1/2] Building CXX object cli/CMakeFiles/main.cc.o\n"
                                "[2/2] Linking CXX executable cli/ferrolune\n";
    } else {
      fs::remove(built());
    }
    give_home_to(*user_);
    Terminal t(*user_, script({}, "install"), env());
    EXPECT_EQ(t.finish(), 0) << t.screen();
    // One line a step, and that building takes a while once it does; what
    // the build says is in the log the script names.
    EXPECT_TRUE(t.screen().starts_with(
        "The full output goes to " + log.string() + ".\r\n"
        "Installing what building needs, if anything is missing...\r\n"
        "Building the program...\r\n" +
        std::string(builds ? "This takes a while: a few minutes, and 20 or more on a busy "
                             "computer.\r\n"
                           : "") +
        "Making the app...\r\n"
        "Installed Ferrolune in "))
        << t.screen();
    EXPECT_EQ(t.screen().find("[1/2]"), std::string::npos) << t.screen();
    EXPECT_EQ(read(log).find("[2/2] Linking CXX executable cli/ferrolune\n") != std::string::npos,
              builds);
    EXPECT_NE(t.screen().find("`ferrolune` is " + link.string() + ", a link to " +
                              program.string() + ".\r\n"),
              std::string::npos)
        << t.screen();
    EXPECT_EQ(fs::read_symlink(link), program);
    EXPECT_EQ(read(unit), read(source() / kUnit));
    RunResult version = run_argv_with_input(*user_, {link.string(), "--version"}, "");
    EXPECT_EQ(version.out, version_of_this_clone() + "\n") << version.err;

    EXPECT_EQ(debug_sections(program), std::vector<std::string>{});
    EXPECT_EQ(codesign::file_digest(program).value_or("program"),
              codesign::file_digest(built_program).value_or("build"));
    EXPECT_EQ(debug_link(program), "ferrolune.debug");
    EXPECT_FALSE(debug_sections(release() / "cli/ferrolune.debug").empty());
    // What an update checks of a new version, and of the copy it keeps.
    auto signed_app = codesign::kept_copy_is_signed(app);
    EXPECT_TRUE(signed_app) << signed_app.error().full();
  }
  // Installed for a person, into that person's home.
  ShellResult as_root = shell("HOME=/root " + script({}, "install")[0] + " 2>&1");
  EXPECT_EQ(as_root.status, 1);
  EXPECT_EQ(as_root.out,
            "Error: Ferrolune is installed for the user whose files it backs up. Run "
            "scripts/install as that user, not as root\n");
}

// Uninstalling the installed program takes away the command that led to
// it, so the shell doesn't keep a `ferrolune` that leads nowhere; a command
// of the person's own that leads elsewhere stays, and isn't listed.
TEST_F(Scripts, UninstallTakesTheCommandItInstalledAndNoOther) {
  const fs::path link = home() / ".local/bin/ferrolune";
  const fs::path app = home() / "Applications/Ferrolune.app";
  const std::string listed = "  The command `ferrolune`, a link to the app (" + link.string() + ")\r\n";
  for (const bool persons_own : {false, true}) {
    SCOPED_TRACE(persons_own);
    Terminal install(*user_, script({}, "install"), env());
    ASSERT_EQ(install.finish(), 0) << install.screen();
    if (persons_own) {
      fs::remove(link);
      fs::create_symlink("/bin/true", link);
      give_home_to(*user_);
    }
    Terminal t(*user_, {(app / "Contents/Resources/bin/ferrolune").string(), "uninstall"}, env());
    ASSERT_TRUE(t.wait_for("Type uninstall to go ahead: ")) << t.screen();
    EXPECT_EQ(t.screen().find(listed) == std::string::npos, persons_own) << t.screen();
    t.type("uninstall\n");
    EXPECT_EQ(t.finish(), 0) << t.screen();
    EXPECT_FALSE(fs::exists(app));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), persons_own);
  }
}

}  // namespace
}  // namespace ferrolune::testing
