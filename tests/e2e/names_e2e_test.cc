// What a person new to the command line meets with file names: a name that
// isn't UTF-8 is found, listed and restored by its exact bytes with the
// agent running and without it, and shown the same way by every command;
// relative paths start from the working folder; a file never saved is a
// failed lookup; a saved file whose path is a folder now is still reached
// by its name; every argument says in help what it is for. The real binary
// as a throwaway user at a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <fstream>
#include <regex>

#include "cli/commands/table.h"
#include "tests/e2e/agent_computer.h"

namespace ferrolune::testing {
namespace {

const std::string kOdd = "bad\xff" "name.txt";
const std::string kOddShown = "bad\\xffname.txt";

class Names : public AgentComputer {
 protected:
  // The command run from `folder`, as a person who went there first.
  Shown from_folder(const fs::path& folder, const std::vector<std::string>& args) {
    std::string line = "cd '" + folder.string() + "' && exec '" + binary_for(*user_).string() + "'";
    for (const std::string& a : args) line += " '" + a + "'";
    Terminal t(*user_, {"/bin/sh", "-c", line}, user_->base_env());
    int status = t.finish();
    return {status, t.screen()};
  }
  fs::path docs() const { return home() / "Documents"; }
  void back_up(const std::map<std::string, std::string>& files) {
    fs::create_directories(docs());
    for (const auto& [name, text] : files) std::ofstream(docs() / name) << text;
    give_home_to(*user_);
    Shown done = at_terminal({"backup-now"});
    ASSERT_EQ(done.status, 0) << done.screen;
  }
};

TEST_F(Names, ANameThatIsntUtf8IsFoundAndRestoredByItsBytesWithTheAgentAndWithout) {
  ASSERT_NO_FATAL_FAILURE(back_up({{kOdd, "odd bytes"}, {"plain.txt", "plain"}}));
  const std::string odd = (docs() / kOdd).string();
  // What the pass saved, as the activity record keeps it.
  const Shown activity = at_terminal({"activity"});
  EXPECT_EQ(activity.status, 0) << activity.screen;
  EXPECT_NE(activity.screen.find("    saved " + docs().string() + "/" + kOddShown + " ("),
            std::string::npos)
      << activity.screen;
  auto commands = [&](const std::string& to) -> std::vector<std::vector<std::string>> {
    return {
        {"ls", docs().string()},
        {"versions", odd, "--json"},
        {"search", "name"},
        {"why", odd},
        {"restore", odd, "--to", (home() / to).string()},
    };
  };
  // The agent's first pass saves another snapshot of the same files, and a
  // slow machine may draw a progress line before what a command prints.
  auto same_files = [](Shown shown) {
    static const std::regex which(R"re("(seq|last_seen)":\d+)re");
    shown.screen = std::regex_replace(summary_of(shown.screen), which, R"("$1":N)");
    return shown;
  };
  std::vector<Shown> alone;
  for (const auto& args : commands("alone\xfe")) alone.push_back(same_files(at_terminal(args)));
  std::optional<fs::path> restored_alone = find_below(home() / "alone\xfe", kOdd);
  ASSERT_TRUE(restored_alone) << alone.back().screen;
  EXPECT_EQ(read(*restored_alone), "odd bytes");
  fs::remove_all(home() / "alone\xfe");  // so that searches find the one file

  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const auto asked = commands("agent\xfe");
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i][0]);
    Shown through_agent = same_files(at_terminal(asked[i]));
    EXPECT_EQ(through_agent.status, 0) << through_agent.screen;
    EXPECT_EQ(through_agent.screen, alone[i].screen);
  }
  stop(agent);
  std::optional<fs::path> restored_by_agent = find_below(home() / "agent\xfe", kOdd);
  ASSERT_TRUE(restored_by_agent);
  EXPECT_EQ(read(*restored_by_agent), "odd bytes");

  for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(alone[i].status, 0) << alone[i].screen;
  // Every command shows the name as the bytes it is, the same way.
  for (size_t i : {0u, 2u}) EXPECT_NE(alone[i].screen.find(kOddShown), std::string::npos) << alone[i].screen;
  EXPECT_NE(alone[1].screen.find(R"("current":true)"), std::string::npos) << alone[1].screen;
  EXPECT_NE(alone[3].screen.find("Backed up."), std::string::npos) << alone[3].screen;
}

// A name that isn't UTF-8 is shown escaped; typed back as shown, it finds
// the file, with the agent and without, unless a file has that literal
// name, which it then means. A search takes its query the same way.
TEST_F(Names, ANameTypedAsShownFindsItsFile) {
  const std::string cafe = "caf\xe9.txt";
  const std::string shown = "caf\\xe9.txt";
  ASSERT_NO_FATAL_FAILURE(back_up({{cafe, "latin-1"}, {"caf\xe8.txt", "another byte"},
                                   {"literal\\x41.txt", "literal"},
                                   {"literalA.txt", "the other"}}));
  const Shown ls = at_terminal({"ls", docs().string()});
  ASSERT_NE(ls.screen.find("  " + shown + "\r\n"), std::string::npos) << ls.screen;
  auto run_all = [&](const std::string& to) {
    const fs::path out = home() / to;
    const Shown restore = at_terminal({"restore", (docs() / shown).string(), "--to", out.string()});
    EXPECT_EQ(restore.status, 0) << restore.screen;
    std::optional<fs::path> back = find_below(out, cafe);
    ASSERT_TRUE(back) << restore.screen;
    EXPECT_EQ(read(*back), "latin-1");
    const Shown literal =
        at_terminal({"restore", (docs() / "literal\\x41.txt").string(), "--to", out.string()});
    EXPECT_EQ(literal.status, 0) << literal.screen;
    std::optional<fs::path> kept = find_below(out, "literal\\x41.txt");
    ASSERT_TRUE(kept) << literal.screen;
    EXPECT_EQ(read(*kept), "literal");
    EXPECT_FALSE(find_below(out, "literalA.txt"));
    const Shown versions = at_terminal({"versions", (docs() / shown).string()});
    EXPECT_EQ(versions.status, 0) << versions.screen;
    EXPECT_NE(versions.screen.find("this is the current version"), std::string::npos)
        << versions.screen;
    const Shown search = at_terminal({"search", "caf\\xe9"});
    EXPECT_EQ(search.status, 0) << search.screen;
    EXPECT_NE(search.screen.find(docs().string() + "/" + shown), std::string::npos)
        << search.screen;
    EXPECT_EQ(search.screen.find("caf\\xe8"), std::string::npos) << search.screen;
    // The literal name is there, so that is what the query means.
    const Shown literal_search = at_terminal({"search", "literal\\x41"});
    EXPECT_EQ(literal_search.status, 0) << literal_search.screen;
    EXPECT_NE(literal_search.screen.find("/literal\\\\x41.txt"), std::string::npos)
        << literal_search.screen;
    EXPECT_EQ(literal_search.screen.find("literalA.txt"), std::string::npos)
        << literal_search.screen;
  };
  run_all("alone");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  run_all("agent");
  stop(agent);
}

TEST_F(Names, RelativePathsStartFromTheWorkingFolder) {
  fs::create_directories(docs() / "deep");
  std::ofstream(docs() / "deep/photo.txt") << "photo";
  ASSERT_NO_FATAL_FAILURE(back_up({{"letter.txt", "dear"}}));
  const Shown ls = from_folder(docs(), {"ls", "."});
  EXPECT_EQ(ls.status, 0) << ls.screen;
  EXPECT_NE(ls.screen.find("letter.txt"), std::string::npos) << ls.screen;
  const Shown deep = from_folder(docs(), {"ls", "deep/"});
  EXPECT_NE(deep.screen.find("photo.txt"), std::string::npos) << deep.screen;
  const Shown versions = from_folder(docs() / "deep", {"versions", "../letter.txt"});
  EXPECT_EQ(versions.status, 0) << versions.screen;
  EXPECT_NE(versions.screen.find("this is the current version"), std::string::npos) << versions.screen;
  const Shown why = from_folder(docs(), {"why", "letter.txt"});
  EXPECT_NE(why.screen.find("Backed up."), std::string::npos) << why.screen;
  const Shown restore = from_folder(docs(), {"restore", "letter.txt", "--to", "../back"});
  EXPECT_EQ(restore.status, 0) << restore.screen;
  std::optional<fs::path> restored = find_below(home() / "back", "letter.txt");
  ASSERT_TRUE(restored) << restore.screen;
  EXPECT_EQ(read(*restored), "dear");
}

// `versions` follows one file: a name never saved is a failed lookup, and
// a folder, saved or not, is sent to `ls`, which shows what it holds.
TEST_F(Names, VersionsOfAPathNeverSavedOrOfAFolderFails) {
  fs::create_directories(docs() / "deep");
  std::ofstream(docs() / "deep/photo.txt") << "photo";
  ASSERT_NO_FATAL_FAILURE(back_up({{"letter.txt", "dear"}}));
  auto folder = [](const fs::path& path) {
    return "Error: " + path.string() + " is a folder, and `versions` takes one file. `ferrolune "
           "ls " + path.string() + "` shows what the backup holds of the folder\r\n";
  };
  struct Case {
    fs::path path;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {docs() / "never.txt", 1, "Nothing by that name is in this backup."},
      {docs(), 1, folder(docs())},
      {docs() / "deep", 1, folder(docs() / "deep")},
      {docs() / "letter.txt", 0, "this is the current version"},
  };
  for (const Case& c : cases) {
    const Shown shown = at_terminal({"versions", c.path.string()});
    EXPECT_EQ(shown.status, c.status) << c.path << shown.screen;
    EXPECT_NE(shown.screen.find(c.said), std::string::npos) << c.path << shown.screen;
  }
}

// A saved file whose path now holds a folder is still reached by its
// name, with the agent running and without: `versions` lists the file's
// saved versions and says the path is a folder now (calling no copy
// current, also of a file deleted since the last backup), `ls` of the path as a
// snapshot saved the file says so and names what brings it back, and
// `search` finds the file beside the folder.
TEST_F(Names, AFileThatBecameAFolderIsStillReachedByItsName) {
  ASSERT_NO_FATAL_FAILURE(back_up({{"letter.txt", "first draft"}, {"gone.txt", "soon gone"}}));
  ASSERT_NO_FATAL_FAILURE(back_up({{"letter.txt", "second draft, longer"}}));
  const std::string letter = (docs() / "letter.txt").string();
  fs::remove(letter);
  fs::create_directory(letter);
  fs::remove(docs() / "gone.txt");
  // Before a backup has seen either change, the newest snapshot still
  // holds both files: neither copy is what is there now.
  const std::pair<std::string, std::string> since[] = {
      {letter, "the newest copy; a folder is there now\r\n"},
      {(docs() / "gone.txt").string(), "the newest copy; the file isn't there now\r\n"},
  };
  for (const auto& [path, note] : since) {
    const Shown shown = at_terminal({"versions", path});
    EXPECT_EQ(shown.status, 0) << shown.screen;
    EXPECT_NE(shown.screen.find(note), std::string::npos) << shown.screen;
    EXPECT_EQ(shown.screen.find("current version"), std::string::npos) << shown.screen;
  }
  ASSERT_NO_FATAL_FAILURE(back_up({{"letter.txt/page.txt", "page one"}}));

  const std::vector<std::vector<std::string>> commands = {
      {"versions", letter},
      {"ls", letter, "--at", "2"},
      {"search", "letter.txt"},
  };
  // How long ago, which a slow machine can make a minute.
  auto timeless = [](Shown shown) {
    static const std::regex ago(R"(just now|\d+ minutes? ago)");
    shown.screen = std::regex_replace(summary_of(shown.screen), ago, "AGO");
    return shown;
  };
  std::vector<Shown> alone;
  for (const auto& args : commands) alone.push_back(timeless(at_terminal(args)));

  EXPECT_EQ(alone[0].status, 0) << alone[0].screen;
  EXPECT_TRUE(std::regex_match(
      alone[0].screen,
      std::regex(R"(The number is the newest snapshot that holds each version, as `--at` )"
                 R"(takes it\.\r\n)"
                 R"(     1  first saved AGO +   11 bytes  [^\r]+\r\n)"
                 R"(     2  first saved AGO +   20 bytes  [^\r]+\r\n)"
                 R"([^\r]+\r\n)")))
      << alone[0].screen;
  EXPECT_TRUE(alone[0].screen.ends_with(
      letter + " is a folder now; these versions are of the file saved there before. "
      "`ferrolune restore " + letter + " --to <folder> --at <number>` brings one back.\r\n"))
      << alone[0].screen;
  EXPECT_EQ(alone[0].screen.find("current version"), std::string::npos) << alone[0].screen;

  EXPECT_EQ(alone[1].status, 1);
  EXPECT_EQ(alone[1].screen, "Error: " + letter + " is a file in snapshot 2, not a folder. "
                             "`ferrolune versions " + letter + "` lists its saved versions, and "
                             "`ferrolune restore " + letter + " --to <folder> --at 2` brings it "
                             "back\r\n");

  EXPECT_EQ(alone[2].status, 0) << alone[2].screen;
  EXPECT_EQ(alone[2].screen,
            fmt::format("{:>10}  {}/\r\n", "8 bytes", letter) +
                fmt::format("{:>10}  {}  (a folder now; this file was last seen AGO, snapshot "
                            "2)\r\n",
                            "20 bytes", letter));

  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    const Shown through_agent = timeless(at_terminal(commands[i]));
    EXPECT_EQ(through_agent, alone[i]) << through_agent.screen;
  }
  stop(agent);
}

// A saved folder whose path now holds a file: `versions` of the path lists
// the file's versions only, and says which snapshot holds the folder and
// how to see what it held; a folder's snapshot is no version of the file.
TEST_F(Names, AFolderThatBecameAFileIsntOneOfItsVersions) {
  fs::create_directories(docs() / "report");
  ASSERT_NO_FATAL_FAILURE(back_up({{"report/part.txt", "part one"}}));
  const std::string report = (docs() / "report").string();
  fs::remove_all(report);
  ASSERT_NO_FATAL_FAILURE(back_up({{"report", "a file now"}}));

  const Shown shown = at_terminal({"versions", report});
  EXPECT_EQ(shown.status, 0) << shown.screen;
  const std::string heading =
      "The number is the newest snapshot that holds each version, as `--at` takes it.\r\n";
  const std::string folder = report + " was a folder when snapshot 1 was taken; `ferrolune ls " +
                             report + " --at 1` shows what it held.\r\n";
  ASSERT_TRUE(shown.screen.starts_with(heading)) << shown.screen;
  ASSERT_TRUE(shown.screen.ends_with(folder)) << shown.screen;
  const std::string listed = shown.screen.substr(
      heading.size(), shown.screen.size() - heading.size() - folder.size());
  EXPECT_TRUE(std::regex_match(
      listed, std::regex(R"(     2  first saved (just now|\d+ minutes? ago) +10 bytes  this is )"
                         R"(the current version\r\n)")))
      << shown.screen;
}

TEST(NamesHelp, EveryArgumentOfEveryCommandSaysWhatItIsFor) {
  auto walk = [](const cli::CommandDecl& c, const std::string& line, auto& self) -> void {
    for (const cli::ArgDecl& a : c.args) {
      EXPECT_FALSE(a.help.empty()) << line << " " << a.usage_form();
    }
    for (const cli::CommandDecl& sub : c.subcommands) self(sub, line + " " + sub.name, self);
  };
  walk(cli::command(), "ferrolune", walk);
}

TEST(NamesHelp, RestoreHelpDescribesWhereToAndWhichSnapshot) {
  ThrowawayUser user;
  RunResult help = run_with_input(user, {"help", "restore"}, "");
  ASSERT_EQ(help.status, 0) << help.err;
  for (const char* option : {"--to <TO>", "--at <AT>"}) {
    std::smatch line;
    ASSERT_TRUE(std::regex_search(help.out, line, std::regex(std::string(option) + " +(\\S.*)\n")))
        << option << " has no description in:\n" << help.out;
  }
}

}  // namespace
}  // namespace ferrolune::testing
