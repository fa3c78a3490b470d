// Looking into the backup's past from the command line, as a throwaway user
// whose app runs the front end: the versions of a changed file, a search by
// its name and the activity of two passes, worked out in the front end's own
// process; the same commands reading an agent's answers; and `versions`
// refused to anything but the app before it does anything else.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "cli/console/gate.h"
#include "tests/e2e/scripted_agent.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/signed_app.h"

namespace ferrolune::testing {
namespace {

class Looking : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    app_.emplace(*user_);
  }
  // The front end as the app's child.
  RunResult through_app(std::vector<std::string> args) { return app_->run(std::move(args)); }
  std::optional<SignedApp> app_;
};

TEST_F(Looking, TwoPassesOfAChangedFile) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  fs::create_directories(home() / "Documents");
  const fs::path letter = fs::canonical(home()) / "Documents/letter.txt";
  std::ofstream(letter) << "first draft";
  give_home_to(*user_);
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);
  std::ofstream(letter) << "second draft, longer";
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);

  auto versions = through_app({"versions", letter.string()});
  ASSERT_EQ(versions.status, 0) << versions.err;
  EXPECT_TRUE(std::regex_match(
      versions.out,
      // A loaded machine can take a minute over the passes, which may then
      // fall in two hours: only in one does the later displace the first.
      std::regex(R"(The number is the newest snapshot that holds each version, as `--at` )"
                 R"(takes it\.\n)"
                 R"(     1  first saved (just now {8}|\d+ minutes? ago +)   11 bytes  )"
                 R"((goes at the next prune|stays until at least \d{4}-\d\d-\d\d)\n)"
                 R"(     2  first saved (just now {8}|\d+ minutes? ago +)   20 bytes  this is )"
                 R"(the current version\n)")))
      << versions.out;
  // A person at a terminal holds the app's place.
  Terminal t(*user_, {"versions", letter.string(), "--json"});
  EXPECT_EQ(t.finish(), 0) << t.screen();
  EXPECT_EQ(t.screen().rfind("{\"versions\":[{\"seq\":1,", 0), 0u) << t.screen();
  EXPECT_NE(t.screen().find("\"size\":20,\"mtime_ns\":"), std::string::npos) << t.screen();

  auto found = through_app({"search", "LETTER"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "  20 bytes  " + letter.string() + "\n");
  auto for_app = through_app({"search", "letter", "--json"});
  EXPECT_EQ(for_app.out.rfind("{\"hits\":[{\"path\":\"" + letter.string() + "\",\"dir\":false,", 0),
            0u)
      << for_app.out;
  auto then = through_app({"search", "letter", "--at", "1"});
  EXPECT_EQ(then.out, "  11 bytes  " + letter.string() + "\n") << then.err;
  auto gone = through_app({"search", "letter", "--at", "7"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Error: no snapshot 7\n");

  auto activity = through_app({"activity"});
  ASSERT_EQ(activity.status, 0) << activity.err;
  EXPECT_TRUE(std::regex_match(
      activity.out,
      // A loaded machine can take a minute over the passes.
      std::regex(R"((just now|\d+ minutes? ago): Snapshot 2: 1 file, 0 KB new, \d+ left out, 0 errors\.\n)"
                 R"(    saved )" + letter.string() + R"( \(20 bytes\)\n)"
                 R"((just now|\d+ minutes? ago): Snapshot 1: \d+ files, \d+ KB new, \d+ left out, )"
                 R"(0 errors\.\n)"
                 R"((    saved .*\n)*)")))
      << activity.out;
  auto one = through_app({"activity", "--limit", "1", "--json"});
  EXPECT_EQ(one.out.rfind("[{\"time\":", 0), 0u) << one.out;
  EXPECT_EQ(one.out.find("\"seq\":1"), std::string::npos) << one.out;
}

TEST_F(Looking, AnAgentsAnswersAreReadAndOnlyTheAppMayAskForVersions) {
  // Nothing is set up, so anything the command did first would fail otherwise.
  {
    ScriptedAgent agent(*user_, R"({"versions":[]})");
    auto script = run_with_input(*user_, {"versions", "/etc/hosts"}, "");
    EXPECT_EQ(script.status, 1);
    EXPECT_EQ(script.err, "Error: " + std::string(main::kNotTheApp) + "\n");
    EXPECT_TRUE(agent.request_lines().empty());
  }
  struct Case {
    std::vector<std::string> args;
    std::string reply, request, out;
    std::string err;  // how standard error begins
    int status = 0;   // with nothing on standard error: a lookup that found nothing fails
  };
  const Case cases[] = {
      {{"versions", "/Users/ann/gone.txt"},
       R"({"versions":[],"deleted":true,"others":[{"host":"studio","at":"4"}],"extra":1})",
       R"({"cmd":"versions","path":"/Users/ann/gone.txt"})",
       "This computer hasn't saved anything by that name. `ferrolune search` looks by name.\n"
       "studio also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
       "4` looks through its newest.\n"
       "Deleted from this computer. The last copy stays for good.\n",
       "", 1},
      {{"search", "notes", "--at", "3/ab", "--limit", "5"},
       R"({"hits":[],"total":0,"folders_read":1,"folders_unread":0})",
       R"({"cmd":"search","limit":5,"query":"notes","seq":3,"snapshot":"ab"})",
       "Nothing in this backup has that name.\n", ""},
      {{"search", "notes"}, R"({"error":"the search was cancelled"})",
       R"({"cmd":"search","limit":null,"query":"notes","seq":null,"snapshot":null})", "",
       "Error: the search was cancelled\n"},
      {{"activity", "--json", "--days", "2"},
       R"({"entries":[{"time":7,"kind":"upkeep","note":"Tidied up."}],"more":true})",
       R"({"cmd":"activity","days":2,"limit":200})",
       R"([{"time":7,"kind":"upkeep","note":"Tidied up.","full":false,"files_saved":0,)"
       R"("bytes_new":0,"bytes_uploaded":0,"files_skipped":0,"errors":0,"seconds":0.0,)"
       R"("saved_not_listed":0,"left_not_listed":0}])"
       "\n",
       ""},
      // An entry without its time doesn't read.
      {{"activity"}, R"({"entries":[{"kind":"upkeep"}]})",
       R"({"cmd":"activity","days":30,"limit":200})", "", "Error: "},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent(*user_, c.reply);
    auto r = through_app(c.args);
    EXPECT_EQ(agent.asked(), std::vector<std::string>{c.request}) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.reply;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.err.empty(), c.err.empty()) << r.err;
    EXPECT_EQ(r.status, c.err.empty() ? c.status : 1) << c.reply;
  }
}

}  // namespace
}  // namespace ferrolune::testing
