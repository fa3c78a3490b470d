// `doctor` as a throwaway user: the report file (its name, mode and
// replacement the same day), the checks on the terminal and as JSON, the
// exit status whatever the checks say, what it makes of the agent's
// replies, and that the report names no file, folder, user or computer
// even after a real backup of files named after the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "agent/shared/doctor_file.h"
#include "agent/shared/doctor_report.h"
#include "core/json/json_reader.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/system_facts.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

// Runs the real binary as the throwaway user of Computer, with its reports sent to a folder in
// that user's home, and then reads the written file back from the test process. Tests that go
// through doctor() call make_reports() first, since the command doesn't make a missing folder but
// fails.
class Doctor : public Computer {
 protected:
  fs::path reports() const { return home() / "reports"; }
  // Works the name out from the clock at each call, so the path is that of the current day and not
  // of an earlier run.
  fs::path today() const {
    return reports() / doctor::file_name(platform::system_clock().unix_seconds());
  }
  // The test process makes the folder, so the home is handed to the user afterwards: doctor runs
  // as that user and has to write here.
  void make_reports() const {
    fs::create_directories(reports());
    give_home_to(*user_);
  }
  RunResult doctor(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"doctor", "--to", reports().string()};
    args.insert(args.end(), more.begin(), more.end());
    return run_with_input(*user_, args, "");
  }
  // Keeps the permission bits with set-id and sticky, and drops the file type. A file that can't
  // be looked up gives 0, so a comparison with 0600 fails for a missing report too.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Counts the entries directly in the folder, not those below it; a missing folder throws.
  static size_t files_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
  }
};

TEST_F(Doctor, AfterARealBackupTheReportNamesNothingOfTheUser) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  const std::string name = user_->name();
  // The user's name goes into a folder name, file names and a file's text, so a leak by any of
  // these ways would show in the report.
  const fs::path own = home() / "Documents" / name;
  fs::create_directories(own);
  std::ofstream(own / (name + "-letters.txt")) << "dear " << name;
  std::ofstream(own / (name + ".pdf")) << "pdf";
  fs::create_directories(home() / "Documents/locked");
  std::ofstream(home() / "Documents/locked" / (name + "-private")) << "x";
  make_reports();
  // The backup runs as the user, who can't open a folder with no permissions, so it meets a path
  // it can't read and still has to exit with 0.
  fs::permissions(home() / "Documents/locked", fs::perms::none);
  RunResult backup = run_with_input(*user_, {"backup-now"}, "");
  ASSERT_EQ(backup.status, 0) << backup.err;

  RunResult r = doctor();
  ASSERT_EQ(r.status, 0) << r.err;
  // Set up, but with no agent: the last check says so, and still exit 0.
  EXPECT_NE(r.out.find("ok  Set up: Settings are in place.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("!!  Background agent: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nThe report is at " + today().string() + ".\nRead it before you send it."),
            std::string::npos)
      << r.out;

  std::string report = read(today());
  ASSERT_NE(report.find("== Log =="), std::string::npos) << report;
  // Without this, the searches below would also pass on a report that had no mention of a path to
  // hide.
  EXPECT_NE(report.find("path:"), std::string::npos) << report;
  const std::string host = platform::host_name();
  std::vector<std::string> clear = {name, home().string(), "Documents", "letters", "Backups"};
  // A host name of one or two letters could turn up by chance inside ordinary words, so it isn't
  // searched for.
  if (host.size() > 2) clear.push_back(host);
  for (const std::string& text : clear) {
    EXPECT_EQ(report.find(text), std::string::npos) << text << "\n" << report;
  }
  // No path at all: what holds a "/" is only the system's own facts.
  const platform::SystemFacts facts = platform::SystemFacts::read();
  for (const std::string& fact : {facts.os, facts.kernel, facts.model, facts.cpu, std::string("Mbit/s")}) {
    // Cuts out each occurrence, so "40 Mbit/s" becomes "40 " and its slash no longer counts. An
    // empty fact must be skipped: it would be found at 0 every time, erase nothing and loop
    // forever.
    for (size_t at; !fact.empty() && (at = report.find(fact)) != std::string::npos;) {
      report.erase(at, fact.size());
    }
  }
  EXPECT_EQ(report.find('/'), std::string::npos) << report;
}

TEST_F(Doctor, TheFileIsPrivateNamedByTheDayAndReplacedTheSameDay) {
  make_reports();
  RunResult first = doctor();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::regex_match(today().filename().string(),
                               std::regex(R"(ferrolune-doctor-\d{4}-\d{2}-\d{2}\.txt)")));
  EXPECT_EQ(mode_of(today()), 0600u);
  std::ofstream(today(), std::ios::app) << "\nSOMETHING FROM BEFORE\n";

  RunResult second = doctor();
  ASSERT_EQ(second.status, 0) << second.err;
  // A single entry means the second run reused the name and left no other file beside it.
  EXPECT_EQ(files_in(reports()), 1u);
  const std::string report = read(today());
  EXPECT_TRUE(report.starts_with("Ferrolune doctor report\n")) << report;
  EXPECT_EQ(report.find("SOMETHING FROM BEFORE"), std::string::npos);
}

TEST_F(Doctor, JsonGivesTheChecksAndWhereTheReportIs) {
  make_reports();
  RunResult r = doctor({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  // The first line break is also the last character, so the whole answer is on one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  json::Value v = json::parse(r.out.substr(0, r.out.size() - 1)).value();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"checks", "note", "path"}));
  EXPECT_EQ(v["path"], today().string());
  // Not set up: one check, a problem.
  EXPECT_EQ(v["checks"], json::parse(R"([{"name":"Set up","note":"Ferrolune isn't set up yet. Run `ferrolune init`, or `ferrolune recover` with your 24 words.","ok":false}])").value());
  // Looks at the raw text as well, because the parsed values above don't show how the output was
  // laid out.
  EXPECT_TRUE(r.out.starts_with(R"({"checks":[{"name":"Set up","note":)")) << r.out;
}

TEST_F(Doctor, AFolderThatIsNotThere) {
  make_reports();
  // Doesn't use doctor(), which would always name the reports folder first.
  RunResult missing = run_with_input(*user_, {"doctor", "--to", (home() / "nowhere").string()}, "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: there's no folder " + (home() / "nowhere").string() +
                            ", so the report can't be written there. Make the folder first, or "
                            "name another with `--to`\n");
}

// Each reply has a block of its own, so one scripted agent is gone before the next starts for the
// same user.
TEST_F(Doctor, WhatItMakesOfTheAgentsReplies) {
  make_reports();
  {
    // The second check has no "ok", which the terminal shows as a problem and the JSON passes on
    // as it came. The report text goes to the file and is left out of the JSON, where the null
    // path becomes the file's.
    ScriptedAgent agent(*user_, R"({"checks":[{"name":"Storage","note":"Reached.","ok":true},{"name":"Odd","note":"no verdict"}],"note":"N","path":null,"report":"THE AGENT'S REPORT\n"})");
    RunResult r = doctor();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok  Storage: Reached.\n!!  Odd: no verdict\n\nThe report is at " +
                         today().string() + ".\n" + std::string(doctor::kNote) + "\n");
    EXPECT_EQ(read(today()), "THE AGENT'S REPORT\n");
    EXPECT_EQ(agent.request_lines(), std::vector<std::string>{R"({"cmd":"doctor"})"});
    RunResult j = doctor({"--json"});
    EXPECT_EQ(j.out, R"({"checks":[{"name":"Storage","note":"Reached.","ok":true},{"name":"Odd","note":"no verdict"}],"note":"N","path":")" +
                         today().string() + "\"}\n");
  }
  {
    // A reply without a report still exits with 0 and empties the file, which held the first
    // agent's text until now.
    ScriptedAgent agent(*user_, R"({"checks":[],"note":"N","path":null})");
    EXPECT_EQ(doctor().status, 0);
    EXPECT_EQ(read(today()), "");
  }
  // Clears the file of the block before, so that finding none below shows that an error reply
  // writes nothing.
  fs::remove(today());
  {
    ScriptedAgent agent(*user_, R"({"error":"the agent is busy"})");
    RunResult r = doctor();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the agent is busy\n");
    EXPECT_FALSE(fs::exists(today()));
  }
}

}  // namespace
}  // namespace ferrolune::testing
