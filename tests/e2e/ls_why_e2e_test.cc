// Listing a saved folder and asking why a path is or isn't backed up, from
// the command line as a throwaway user: at a terminal, from a script, and as
// the signed app's child, with no agent running (the work is done in the
// front end's own process) or with a stand-in agent that records what it is
// asked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/state_names.h"
#include "cli/console/console.h"
#include "cli/console/gate.h"
#include "cli/commands/ls.h"
#include "cli/commands/why.h"
#include "core/repo/notes.h"
#include "core/restore/history.h"
#include "core/state/save.h"
#include "tests/e2e/scripted_agent.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/signed_app.h"

namespace ferrolune::testing {
namespace {

// An agent stand-in on the user's control socket: records each request line
// and answers every one with `reply`.
class Browsing : public Computer {
 protected:
  // A backup of the home folder with a little of everything in Documents,
  // saved once.
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
    write(docs() / "letter.txt", 3'000);
    write(docs() / "deep/photo.raw", 12'000);
    write(docs() / "web/package.json", 10);
    write(docs() / "web/node_modules/left-pad/index.js", 100);
    write(docs() / "cache/pages/page.html", 10);
    write(docs() / ".DS_Store", 10);
    write(docs() / "tool/__pycache__/run.pyc", 10);
    fs::create_symlink("/no/such/target", docs() / "dangling");
  }
  fs::path docs() const { return home() / "Documents"; }
  static void write(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string terminal(const std::vector<std::string>& args, int* status = nullptr) {
    Terminal t(*user_, args);
    int s = t.finish();
    if (status) *status = s;
    return t.screen();
  }
  void back_up() {
    give_home_to(*user_);
    int status = 0;
    std::string screen = terminal({"backup-now"}, &status);
    ASSERT_EQ(status, 0) << screen;
  }
  // The same program run by the signed test app, not at a terminal.
  RunResult through_app(const std::vector<std::string>& args) {
    if (!app_) app_.emplace(*user_);
    return app_->run(args);
  }
  std::string settings_file() const { return (state() / "config.json").string(); }
  std::optional<SignedApp> app_;
};

std::string line(uint64_t size, const std::string& name) {
  return fmt::format("{:>10}  {}\r\n", main::format_size_of_file(size), name);
}

TEST_F(Browsing, LsListsWhatEachSnapshotSaved) {
  // Nothing saved yet.
  int status = 0;
  std::string screen = terminal({"ls", docs().string()}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(screen, "Error: " + std::string(history::kNothingYet) + "\r\n");

  back_up();
  EXPECT_EQ(terminal({"ls", docs().string()}, &status),
            line(10, "cache/") + line(0, "dangling -> /no/such/target") + line(12'000, "deep/") +
                line(3'000, "letter.txt") + line(0, "tool/") + line(10, "web/"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(terminal({"ls", (docs() / "deep").string()}), line(12'000, "photo.raw"));
  // The dependencies were left out, so they aren't listed.
  EXPECT_EQ(terminal({"ls", (docs() / "web/").string()}), line(10, "package.json"));

  // A second pass with a new file: the newest lists it, the first doesn't.
  write(docs() / "deep/later.txt", 5'000);
  back_up();
  EXPECT_EQ(terminal({"ls", (docs() / "deep").string()}),
            line(5'000, "later.txt") + line(12'000, "photo.raw"));
  EXPECT_EQ(terminal({"ls", (docs() / "deep").string(), "--at", "1"}), line(12'000, "photo.raw"));

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case refusals[] = {
      {{"ls", (docs() / "letter.txt").string()},
       (docs() / "letter.txt").string() + " is a file in snapshot 2, not a folder. `ferrolune "
       "versions " + (docs() / "letter.txt").string() + "` lists its saved versions, and "
       "`ferrolune restore " + (docs() / "letter.txt").string() + " --to <folder> --at 2` brings "
       "it back"},
      {{"ls", (docs() / "letter.txt/inside").string()}, "that isn't a folder"},
      {{"ls", (docs() / "nope").string()}, "that folder isn't in this version"},
      {{"ls", (docs() / "web/node_modules").string()}, "that folder isn't in this version"},
      {{"ls", "/usr"}, "that folder isn't in this backup"},
      {{"ls", docs().string(), "--at", "9"}, "no snapshot 9"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(terminal(c.args, &status), "Error: " + c.error + "\r\n") << c.args[1];
    EXPECT_EQ(status, 1);
  }
  // From a script: refused before anything is looked at.
  auto script = run_with_input(*user_, {"ls", docs().string()}, "");
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.err, "Error: " + std::string(main::kNotTheApp) + "\n");
  EXPECT_EQ(script.out, "");
}

TEST_F(Browsing, LsAsksTheAgentFirst) {
  back_up();
  struct Case {
    std::string reply;
    int status;
    std::string said;  // only its beginning for "Error: "
  };
  const Case cases[] = {
      {R"({"entries":[{"name":"x","dir":true,"size":1500000},{"name":"y"}]})", 0,
       line(1'500'000, "x/") + line(0, "y")},
      {R"({"entries":[]})", 0, ""},
      // An older agent's reply has no targets: a link is listed as a file.
      {R"({"entries":[{"name":"a","size":312},{"name":"b","target":"a"},{"name":"c"}]})", 0,
       line(312, "a") + line(0, "b -> a") + line(0, "c")},
      {R"({"error":"that folder isn't in this version"})", 1,
       "Error: that folder isn't in this version\r\n"},
      // A listing that doesn't read prints nothing of it.
      {R"({"ok":true})", 1, "Error: "},
      {R"({"entries":[{"name":"x"},7]})", 1, "Error: "},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent(*user_, c.reply);
    int status = 0;
    std::string screen = terminal({"ls", docs().string(), "--at", "3/ab"}, &status);
    if (c.said == "Error: ") {
      EXPECT_EQ(screen.rfind(c.said, 0), 0u) << c.reply << "\n" << screen;
    } else {
      EXPECT_EQ(screen, c.said) << c.reply;
    }
    EXPECT_EQ(status, c.status) << c.reply;
    EXPECT_EQ(agent.asked(),
              std::vector<std::string>{R"({"cmd":"ls","path":")" + docs().string() +
                                       R"(","seq":3,"snapshot":"ab"})"});
  }
}

TEST_F(Browsing, WhyFromAScriptJudgesByTheRulesAlone) {
  // A backup found inside a left-out folder, noted as a pass would note it.
  write(docs() / "web/node_modules/mine/.git/HEAD", 10);
  write(docs() / "web/node_modules/mine/work.js", 10);
  // A name that would steer the terminal and break the line if shown raw.
  const std::string hostile = "evil\x1b]0;owned\x07\nname";
  write(docs() / hostile / "__pycache__/run.pyc", 10);
  auto keys = keychain::load_keys(home());
  ASSERT_TRUE(keys);
  ASSERT_TRUE(repo::write_note(state(), names::note::kNestedRepositories, *keys,
                               "[\"" + (docs() / "web/node_modules/mine").string() + "\"]"));
  back_up();
  // Standing by, to show that a script never asks it.
  ScriptedAgent agent(*user_, R"({"found":true})");
  const std::string keep_anyway = "To keep it anyway: add it to `included` in " + settings_file() + "\n";
  struct Case {
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {(docs() / "tool/__pycache__/run.pyc").string(),
       "Not backed up: " + (docs() / "tool/__pycache__").string() +
           " is skipped (Python bytecode).\n" + keep_anyway},
      {(docs() / "tool/__pycache__").string(), "Not backed up: Python bytecode.\n" + keep_anyway},
      {(docs() / hostile / "__pycache__/run.pyc").string(),
       "Not backed up: " + (docs() / "evil\\u{1b}]0;owned\\u{7}\\nname/__pycache__").string() +
           " is skipped (Python bytecode).\n" + keep_anyway},
      // Left out by what lies beside it, which anything can change.
      {(docs() / "web/node_modules/left-pad/index.js").string(),
       "A mark says to leave " + (docs() / "web/node_modules").string() +
           " out (JavaScript dependencies, npm install rebuilds them, beside its project file). "
           "Anything on this computer can put one there, so if it was backed up before, it still is "
           "until you choose to leave it out. If it wasn't, it isn't.\n"},
      {(docs() / "web/node_modules/mine/work.js").string(),
       "No rule keeps it out. Whether it's been saved is a look inside the backup, which is done "
       "at a terminal: run `ferrolune why` there.\n"},
      {(docs() / ".DS_Store").string(), "Not backed up: system file.\n"},
      {"Documents/letter.txt",
       "No rule keeps it out. Whether it's been saved is a look inside the backup, which is done "
       "at a terminal: run `ferrolune why` there.\n"},
      // A link is judged as the link, not as what it points to.
      {"Documents/dangling",
       "No rule keeps it out. Whether it's been saved is a look inside the backup, which is done "
       "at a terminal: run `ferrolune why` there.\n"},
      {(docs() / "missing.txt").string(),
       "Not backed up: there's nothing at that path. `ferrolune versions` shows anything saved "
       "from there.\n"},
      // Relative paths are taken from the current folder, even where a
      // folder on the way is missing.
      {"Documents/none/x",
       "Not backed up: there's nothing at that path. `ferrolune versions` shows anything saved "
       "from there.\n"},
      {"/etc/hostname", "Not backed up: it's outside the folders you're protecting.\n"},
      {"/no/such/place", "Not backed up: it's outside the folders you're protecting.\n"},
      {home().string(), "Backed up.\n"},
      {".", "Backed up.\n"},  // run from the home folder
  };
  for (const Case& c : cases) {
    auto script = run_with_input(*user_, {"why", c.path}, "");
    EXPECT_EQ(script.out, c.said) << c.path;
    EXPECT_EQ(script.status, 0) << script.err;
  }
  EXPECT_TRUE(agent.request_lines().empty());

  // A person at a terminal holds the app's place: the agent is asked, and
  // a saved record without a time says the file changed since.
  int status = 0;
  EXPECT_EQ(terminal({"why", "Documents/letter.txt"}, &status),
            "Backed up, but it has changed since. The change goes in with the next pass.\r\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(agent.asked(), std::vector<std::string>{R"({"cmd":"saved","path":")" +
                                                       (docs() / "letter.txt").string() + R"("})"});
}

TEST_F(Browsing, WhyFromTheAppLooksInsideTheBackup) {
  std::ofstream(docs() / "cache/CACHEDIR.TAG") << "";
  // Dated in the year 3000: its time in nanoseconds is past 64 bits.
  write(docs() / "future.txt", 10);
  const timespec year_3000[2] = {{32'503'680'000, 0}, {32'503'680'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (docs() / "future.txt").c_str(), year_3000, 0), 0);
  write(docs() / "sealed/inside.txt", 10);
  back_up();
  // What changed on disk since the pass.
  write(docs() / "new.txt", 10);
  write(docs() / "letter.txt", 3'001);
  fs::last_write_time(docs() / "letter.txt", fs::last_write_time(docs() / "letter.txt") + std::chrono::seconds(5));
  write(docs() / "deep/locked.raw", 10);
  fs::permissions(docs() / "deep/photo.raw", fs::perms::none);
  fs::permissions(docs() / "deep/locked.raw", fs::perms::none);
  write(docs() / "sealed/later.txt", 10);
  fs::permissions(docs() / "sealed", fs::perms::none);
  std::ofstream(docs() / "cache/CACHEDIR.TAG") << "Signature: 8a477f597d28d172789f06886806bc55";
  give_home_to(*user_);

  const std::string unreadable = "its permissions don't let Ferrolune read it. Give your account read access to it";
  const std::string mark = (docs() / "cache").string() + " out (marked as a cache by CACHEDIR.TAG)";
  struct Case {
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {(docs() / "deep").string(), "Backed up.\n"},
      {(docs() / "dangling").string(), "Backed up.\n"},
      {(docs() / "future.txt").string(), "Backed up.\n"},
      {(docs() / "letter.txt").string(),
       "Backed up, but it has changed since. The change goes in with the next pass.\n"},
      {(docs() / "new.txt").string(),
       "Not backed up yet: no rule keeps it out, but it isn't in the newest backup. It goes in "
       "with the next pass.\n"},
      {(docs() / "deep/photo.raw").string(),
       "Backed up, but this version can't be read, so what's saved is an older one. I" +
           unreadable.substr(1) + ".\n"},
      {(docs() / "deep/locked.raw").string(), "Not backed up: " + unreadable + ".\n"},
      // A folder the pass can't list, in the words the pass uses for it.
      {(docs() / "sealed").string(),
       "Backed up, but this version can't be read, so what's saved is an older one. I" +
           unreadable.substr(1) + ".\n"},
      {(docs() / "sealed/inside.txt").string(),
       "Backed up, but " + (docs() / "sealed").string() +
           " can't be read, so what's saved is an older one. I" + unreadable.substr(1) + ".\n"},
      {(docs() / "sealed/later.txt").string(),
       "Not backed up: " + (docs() / "sealed").string() + ": " + unreadable + ".\n"},
      {(docs() / "cache/pages/page.html").string(),
       "Backed up, though a mark says to leave " + mark +
           ". Anything on this computer can put one there, so it's still backed up until you choose "
           "to leave it out.\n"},
      // Never saved, so the mark is what keeps it out.
      {(docs() / "web/node_modules/left-pad/index.js").string(),
       "Not backed up: " + (docs() / "web/node_modules").string() +
           " is skipped (JavaScript dependencies, npm install rebuilds them, beside its project "
           "file).\nTo keep it anyway: add it to `included` in " + settings_file() + "\n"},
  };
  for (const Case& c : cases) {
    auto r = through_app({"why", c.path});
    EXPECT_EQ(r.out, c.said) << c.path;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Browsing, WhyFromTheAppAsksTheAgentFirst) {
  back_up();
  struct Case {
    std::string reply;
    std::string said;
  };
  const Case cases[] = {
      {R"({"found":true,"mtime_ns":1})",
       "Backed up, but it has changed since. The change goes in with the next pass.\n"},
      {R"({"found":true,"mtime_ns":-1.5})",
       "Backed up, but it has changed since. The change goes in with the next pass.\n"},
      {R"({"found":false,"seq":1})",
       "Not backed up yet: no rule keeps it out, but it isn't in the newest backup. It goes in "
       "with the next pass.\n"},
      // A failure only means there's nothing to tell.
      {R"({"error":"no backup"})",
       "No rule keeps it out, but the backup can't be reached to see if it's been saved.\n"},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent(*user_, c.reply);
    auto r = through_app({"why", "Documents/letter.txt"});
    EXPECT_EQ(r.out, c.said) << c.reply;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(agent.asked(), std::vector<std::string>{R"({"cmd":"saved","path":")" +
                                                      (docs() / "letter.txt").string() + R"("})"});
  }
  // A protected folder itself and a path outside them need no look.
  ScriptedAgent agent(*user_, R"({"found":false})");
  EXPECT_EQ(through_app({"why", home().string()}).out, "Backed up.\n");
  EXPECT_EQ(through_app({"why", "/etc/hostname"}).out,
            "Not backed up: it's outside the folders you're protecting.\n");
  EXPECT_TRUE(agent.request_lines().empty());
}

// A chosen folder reached through a link inside another chosen folder is a
// root of its own: the pass saves what the link leads to, not only the link,
// and `why` finds a path there by either spelling.
TEST_F(Browsing, AChosenFolderReachedThroughALinkIsSaved) {
  const fs::path elsewhere = home().parent_path() / "elsewhere";
  write(elsewhere / "kept.txt", 40);
  fs::create_directory_symlink(elsewhere, docs() / "elsewhere");
  config::Config chosen = settings();
  chosen.sources.push_back(docs() / "elsewhere");
  ASSERT_TRUE(config::save(chosen, home()));
  for (const fs::path& p : {elsewhere, elsewhere / "kept.txt"}) {
    ASSERT_EQ(::chown(p.c_str(), user_->uid(), user_->gid()), 0);
  }
  back_up();
  EXPECT_EQ(terminal({"ls", (docs() / "elsewhere").string()}), line(40, "kept.txt"));
  for (const fs::path& p : {docs() / "elsewhere/kept.txt", elsewhere / "kept.txt"}) {
    auto r = through_app({"why", p.string()});
    EXPECT_EQ(r.out, "Backed up.\n") << p;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(EntryLines, MissingOrIllTypedMembersReadAsNothing) {
  json::Value reply = {{"entries", {json::Value{{"name", "docs"}, {"dir", true}, {"size", 2'500'000}},
                                    json::Value{{"name", "a.txt"}, {"dir", false}, {"size", -4}},
                                    json::Value{{"dir", "yes"}}}}};
  EXPECT_EQ(main::entry_lines(json::deserialize_value<records::LsReply>(reply).value().entries),
            "      2 MB  docs/\n"
            "   0 bytes  a.txt\n"
            "   0 bytes  \n");
  // An entry that isn't an object is no listing.
  reply["entries"].push_back(7);
  EXPECT_FALSE(json::deserialize_value<records::LsReply>(reply));
}

}  // namespace
}  // namespace ferrolune::testing
