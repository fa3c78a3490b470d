// What a person new to the program meets at a terminal, with the real
// binary as a throwaway user: failures told once per cause, a restore that
// something stands in the way of saying what it is and what to do, a
// status that says what is being waited for, texts that point to what
// Linux has rather than to a desktop app, counts of one in the singular, a
// refusal that reaches the person wherever standard error went, a status
// with no agent that says what the doctor finds, a list with nothing in it
// said to be empty, and a failure given as JSON too to a program that asked
// for JSON. What holds or slows backups, and mistakes on the command line,
// are in files of their own.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "agent/shared/accept.h"
#include "cli/console/gate.h"
#include "core/backup/pass.h"
#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "tests/e2e/agent_computer.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

std::string second_line(const std::string& text) {
  const size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) + 1 - start);
}

using Newcomer = RunningAgent;

// A folder that refuses every write fails every file for one cause: one
// line says it, with the count and the first path, then a few examples.
TEST_F(Newcomer, ARestoreThatFailsForOneCauseSaysItOnce) {
  fs::create_directories(home() / "Documents/many");
  for (int i = 0; i < 30; ++i) {
    std::ofstream(home() / "Documents/many" / ("f" + std::to_string(i) + ".txt")) << "file " << i;
  }
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;

  // Made after the home was handed over, so it stays root's.
  const fs::path locked = home() / "locked";
  fs::create_directories(locked / "many");
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((locked / "many").c_str(), 0755), 0);
  EXPECT_EQ(at_terminal({"restore", (home() / "Documents/many").string(), "--to", locked.string()},
                        &screen),
            1);
  const std::regex grouped(
      // The folder, root's, keeps its own owner and times: a cause of its own.
      "Error: 0 files restored, but 30 files and 1 folder couldn't be:\r\n  " + locked.string() +
      "/many: Operation not permitted\r\n"
      "  30 files: you can't write in " + locked.string() +
      "/many\\. Give yourself write access to it, or restore somewhere else, the first " +
      locked.string() + "/[^\r]*f[0-9]+\\.txt\r\n"
      "(    " + locked.string() + "/[^\r]*f[0-9]+\\.txt\r\n){3}");
  EXPECT_TRUE(std::regex_match(summary_of(screen), grouped)) << screen;
}

// A restore that something stands in the way of says what is in the way
// and what to do, naming it (not the system's "File exists"), and counts
// the folders that failed apart from the files; the same whether the
// agent restores or the command itself.
TEST_F(Newcomer, ARestoreBlockedSaysWhatIsInTheWayAndWhatToDo) {
  const fs::path docs = home() / "Documents";
  fs::create_directories(docs / "photos");
  std::ofstream(docs / "photos/a.jpg") << "a";
  std::ofstream(docs / "photos/b.jpg") << "b";
  std::ofstream(docs / "notes.txt") << "notes";
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  const auto mine = [&](const fs::path& p) {
    ASSERT_EQ(::chown(p.c_str(), user_->uid(), user_->gid()), 0) << p;
  };
  const std::string move =
      ". Move it out of the way, or restore somewhere else";
  const auto run_all = [&](const fs::path& top) {
    SCOPED_TRACE(top);
    fs::create_directories(top);
    mine(top);
    // A file where a folder goes, a folder where a file goes, a file
    // above the destination and a folder its owner can't write in.
    for (const char* folder : {"blocked", "folder", "folder/notes.txt", "read-only"}) {
      fs::create_directory(top / folder);
      mine(top / folder);
    }
    for (const char* file : {"blocked/photos", "file"}) {
      std::ofstream(top / file) << "mine";
      mine(top / file);
    }
    ASSERT_EQ(::chmod((top / "read-only").c_str(), 0555), 0);
    const std::string photos = (docs / "photos").string(), notes = (docs / "notes.txt").string();
    struct Case {
      std::vector<std::string> args;
      std::string screen;
    };
    const Case cases[] = {
        {{"restore", photos, "--to", (top / "blocked").string()},
         "Error: 0 files restored, but 2 files and 1 folder couldn't be:\r\n  3 of them: " +
             (top / "blocked/photos").string() +
             " isn't a folder, and this restore needs a folder there" + move + ", the first " +
             (top / "blocked/photos").string() + "\r\n    " +
             (top / "blocked/photos/a.jpg").string() + "\r\n    " +
             (top / "blocked/photos/b.jpg").string() + "\r\n"},
        {{"restore", notes, "--to", (top / "folder").string()},
         "Error: 0 files restored, but 1 file couldn't be:\r\n  " +
             (top / "folder/notes.txt").string() + ": " + (top / "folder/notes.txt").string() +
             " is a folder, and this restore puts a file there. Move the folder out of the way, "
             "or restore somewhere else\r\n"},
        {{"restore", notes, "--to", (top / "file/inside").string()},
         "Error: 0 files restored, but 1 file couldn't be:\r\n  " +
             (top / "file/inside/notes.txt").string() + ": " + (top / "file").string() +
             " isn't a folder, and this restore needs a folder there" + move + "\r\n"},
        {{"restore", photos, "--to", (top / "read-only").string()},
         "Error: 0 files restored, but 2 files and 1 folder couldn't be:\r\n  3 of them: "
         "you can't write in " +
             (top / "read-only").string() +
             ". Give yourself write access to it, or restore somewhere else, the first " +
             (top / "read-only/photos").string() + "\r\n    " +
             (top / "read-only/photos/a.jpg").string() + "\r\n    " +
             (top / "read-only/photos/b.jpg").string() + "\r\n"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(at_terminal(c.args, &screen), 1) << screen;
      EXPECT_EQ(summary_of(screen), c.screen);
    }
    // What was in the way stays as it was.
    EXPECT_EQ(read(top / "blocked/photos"), "mine");
    EXPECT_TRUE(fs::is_directory(top / "folder/notes.txt"));
  };
  run_all(home() / "alone");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  run_all(home() / "agent");
  stop(agent);
}

// Whatever the person meets at a terminal names what this computer has.
TEST_F(Newcomer, TextsAtATerminalSpeakOfThisComputer) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string screen;
  };
  const Case cases[] = {
      {{"words"}, 0, "Your 24 words are confirmed already, so they aren't shown again.\r\n"},
      {{"health"}, 0, "This version can do its job on this computer.\r\n"},
      {{"drives"}, 1,
       "Error: the background agent isn't running, so nothing can be changed. Start it with "
       "`ferrolune daemon`, which runs until Ctrl-C, and try again\r\n"},
  };
  for (const Case& c : cases) {
    std::string screen;
    EXPECT_EQ(at_terminal(c.args, &screen), c.status) << c.args[0] << screen;
    EXPECT_EQ(screen, c.screen) << c.args[0];
  }
  // The report's path as a person would write it: no "." step in it.
  RunResult doctor = run_with_input(*user_, {"doctor", "--to", "."}, "");
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("\nThe report is at " + home().string() + "/ferrolune-doctor-"),
            std::string::npos)
      << doctor.out;
}

// Run by hand, the agent stays in the foreground: at a terminal it says so
// once, with where its log is; elsewhere it says nothing.
TEST_F(Newcomer, TheAgentAtATerminalSaysWhereItsLogIs) {
  Terminal agent(*user_, {"daemon"});
  const std::string line = "Starting the background agent here. It runs until Ctrl-C, and its "
                           "log is " + (state() / "logs/ferrolune.log").string() + "\r\n";
  ASSERT_TRUE(agent.wait_for(line)) << agent.screen();
  ASSERT_TRUE(answers()) << log();
  RunResult second = run_with_input(*user_, {"daemon"}, "");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "Error: the daemon is already running\n");
  stop(agent);
  EXPECT_EQ(agent.screen(), line);
}

// Ctrl-C at the agent's terminal ends it as the README's table says a
// Ctrl-C ends any command: with 130, where SIGTERM gives 143.
TEST_F(Newcomer, CtrlCEndsTheAgentWith130) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(agent.blocks(SIGINT)) << agent.screen();
  agent.type("\x03");
  EXPECT_EQ(agent.finish(), 130) << agent.screen();
  EXPECT_NE(log().find(" stop told to stop\n"), std::string::npos) << log();
}

// What the status asks a person to accept (storage showing less than this
// computer saw, a prune held back for the clock, this computer taken for a
// copy) is accepted only while it waits: otherwise the person is told that
// nothing did, whoever does the work.
TEST_F(Newcomer, AcceptingWhatNothingWaitedForSaysSo) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"trust", daemon::kNothingToTrust},
      {"trust-clock", daemon::kClockNotDoubted},
      {"continue-as-this-mac", daemon::kNotACopy},
  };
  auto run_all = [&](const std::string& who) {
    for (const auto& [command, text] : cases) {
      std::string screen;
      EXPECT_EQ(at_terminal({command}, &screen), 1) << who << " " << command << screen;
      EXPECT_EQ(screen, "Error: " + std::string(text) + "\r\n") << who;
    }
  };
  run_all("alone");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  run_all("through the agent");
  stop(agent);
}

// A second agent is only refused: it never says it is starting.
TEST_F(Newcomer, ASecondAgentAtATerminalIsOnlyRefused) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  std::string screen;
  EXPECT_EQ(at_terminal({"daemon"}, &screen), 1);
  EXPECT_EQ(screen, "Error: the daemon is already running\r\n");
  stop(agent);
}

// A snapshot number that no snapshot has is said one way, whoever looks,
// with the agent running and without it; a restored link is counted.
TEST_F(Newcomer, NoSuchSnapshotAndRestoredLinksAreSaidTheSameWithTheAgentAndWithout) {
  const fs::path docs = home() / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "letter.txt") << "dear";
  fs::create_symlink("letter.txt", docs / "link");
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  struct Case {
    std::vector<std::string> args;
    std::string screen;
  };
  auto cases = [&](const std::string& to) -> std::vector<Case> {
    return {
        {{"ls", docs.string(), "--at", "99"}, "Error: no snapshot 99\r\n"},
        {{"search", "letter", "--at", "99"}, "Error: no snapshot 99\r\n"},
        {{"restore", docs.string(), "--to", (home() / to).string(), "--at", "99"},
         "Error: no snapshot 99\r\n"},
        {{"restore", (docs / "link").string(), "--to", (home() / to / "one").string()},
         "Restored 1 link.\r\n"},
        {{"restore", docs.string(), "--to", (home() / to / "all").string()},
         "Restored 1 file and 1 link, 0 KB.\r\n"},
    };
  };
  auto run_all = [&](const std::string& to) {
    for (const Case& c : cases(to)) {
      SCOPED_TRACE(to + " " + c.args[0]);
      EXPECT_EQ(at_terminal(c.args, &screen), c.screen == "Error: no snapshot 99\r\n" ? 1 : 0);
      // A restore on a slow machine may draw its progress line before the summary.
      EXPECT_EQ(summary_of(screen), c.screen);
    }
  };
  run_all("alone");
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  run_all("agent");
  stop(agent);
  for (const char* to : {"alone", "agent"}) {
    std::optional<fs::path> link = find_below(home() / to / "one", "link");
    ASSERT_TRUE(link) << to;
    EXPECT_TRUE(fs::is_symlink(*link)) << *link;
  }
}

// A protected folder that isn't there is said to be so, with what puts it
// right, by `why` (for it and for what it held) and by a pass, not as the
// system call that found it missing.
TEST_F(Newcomer, AProtectedFolderThatIsntThereIsSaidToBeSo) {
  const fs::path docs = home() / "Documents";
  const fs::path gone = home() / "NoSuchFolder";
  fs::create_directories(docs);
  std::ofstream(docs / "letter.txt") << "dear";
  edit_settings([&](json::Value& o) {
    o["sources"] = json::Value::array({docs.string(), gone.string()});
    o["only_sources"] = true;
  });
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  for (const fs::path& path : {gone, gone / "letter.txt"}) {
    RunResult why = run_with_input(*user_, {"why", path.string()}, "");
    EXPECT_EQ(why.out,
              "Not backed up: there's nothing at that path. `ferrolune versions` shows anything "
              "saved from there.\n")
        << why.err;
    EXPECT_EQ(why.status, 0) << path;
  }
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("\r\n  " + gone.string() + ": " + std::string(backup::kNoSuchSource) +
                        "\r\n"),
            std::string::npos)
      << screen;
}

// Every note the agent may leave in the state folder (here the progress of
// a first backup cut short, and what a pass couldn't read) is known to
// `footprint`, which says what each entry is for.
TEST_F(Newcomer, TheFootprintKnowsEveryNoteTheAgentLeaves) {
  for (const char* note : {"first-backup", "unread-files"}) {
    std::ofstream(state() / note) << "{}";
  }
  give_home_to(*user_);
  std::string screen;
  EXPECT_EQ(at_terminal({"footprint"}, &screen), 0) << screen;
  EXPECT_EQ(screen.find("doesn't know what this is"), std::string::npos) << screen;
  for (const char* row : {"  Marks: ", "  Notes: "}) {
    EXPECT_NE(screen.find(row), std::string::npos) << screen;
  }
}

// Another program asking a command the agent has no such command for is
// told so, not sent to a terminal to do it.
TEST_F(Newcomer, AnUnknownCommandOnTheSocketIsSaidToBeUnknown) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  EXPECT_EQ(ask_agent({{"cmd", "no_such_command"}}),
            (json::Value{{"error", "unknown command no_such_command"}}));
  stop(agent);
}

// With no agent, `status` says what stands in the way of backing up as the
// doctor finds it on this computer: words not confirmed, a backup folder
// that isn't there.
TEST_F(Newcomer, StatusWithNoAgentSaysWhatTheDoctorFinds) {
  const std::string words =
      "Nothing is uploaded until you've confirmed your 24 words. Run `ferrolune confirm-words`, "
      "and `ferrolune words` to see them again first.\n";
  const std::string away = "The folder that holds your backup, \"" + store().string() +
                           "\", isn't there. If it's on a drive, plug the drive in.\n";
  RunResult r = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("The background agent isn't running.\n")) << r.out;
  EXPECT_EQ(r.out.find(words), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(away), std::string::npos) << r.out;

  edit_settings([](json::Value& s) { s["words_confirmed"] = false; });
  fs::rename(store(), home() / "Moved");
  r = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("The background agent isn't running.\n")) << r.out;
  EXPECT_NE(r.out.find("\n" + words), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + away), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// An empty list is said to be empty; its JSON stays the empty list.
TEST_F(Newcomer, SnapshotsWithNoneYetSaySo) {
  std::string screen;
  EXPECT_EQ(at_terminal({"snapshots"}, &screen), 0) << screen;
  EXPECT_EQ(screen, "No snapshots yet. The first is made when a backup finishes.\r\n");
  EXPECT_EQ(at_terminal({"snapshots", "--json"}, &screen), 0) << screen;
  EXPECT_EQ(screen, "[]\r\n");
}

// The words of a failure as standard error shows them, on one line: the
// message, then each cause, joined by ": ".
std::string words_on_one_line(const std::string& err) {
  std::string out;
  std::istringstream in(err.starts_with("Error: ") ? err.substr(7) : err);
  const std::regex numbered(" *([0-9]+: )?(.*)");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line == "Caused by:") continue;
    std::smatch m;
    std::regex_match(line, m, numbered);
    out += (out.empty() ? "" : ": ") + m[2].str();
  }
  return out;
}

// A program that asked for JSON finds the failure as JSON where it reads
// the answer, one object whose only key is "error", and the person the
// same words on standard error, with the same status: a pass that fails,
// a report that can't be written, and the commands a script may not run.
// Without --json standard output stays empty.
TEST_F(Newcomer, AFailureAskedForAsJsonIsOneJsonObject) {
  fs::rename(store(), home() / "Moved");
  const std::string refused = "Error: " + std::string(main::kNotTheApp) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what standard error starts with
  };
  const Case cases[] = {
      {{"backup-now"}, "Error: The folder that holds your backup, \"" + store().string() + "\""},
      {{"doctor", "--to", (home() / "nowhere").string()},
       "Error: there's no folder " + (home() / "nowhere").string() +
           ", so the report can't be written there."},
      {{"snapshots"}, refused},
      {{"activity"}, refused},
      {{"search", "letter"}, refused},
      {{"versions", (home() / "letter.txt").string()}, refused},
  };
  for (const Case& c : cases) {
    for (bool as_json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (as_json) args.push_back("--json");
      SCOPED_TRACE(args[0] + (as_json ? " --json" : ""));
      RunResult r = run_with_input(*user_, args, "");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
      if (!as_json) {
        EXPECT_EQ(r.out, "");
        continue;
      }
      ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      Result<json::Value> object = json::parse(r.out);
      ASSERT_TRUE(object && object->is_object()) << r.out;
      EXPECT_EQ(*object, (json::Value{{"error", words_on_one_line(r.err)}})) << r.out;
    }
  }
}

using NotSetUp = Computer;

// Nothing set up, no agent: `status` says how to set up, as the doctor does.
TEST_F(NotSetUp, StatusWithNoAgentSaysHowToSetUp) {
  RunResult r = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "The background agent isn't running.\n"
            "Ferrolune isn't set up yet. Run `ferrolune init`, or `ferrolune recover` with your "
            "24 words.\n");
}

// Help and the doctor name what this system has: options for scripts, not
// an app, the agent for what it is, and the commands that set up.
TEST_F(NotSetUp, HelpAndTheDoctorSpeakOfThisSystem) {
  for (const char* command : {"status", "backup-now", "doctor", "footprint"}) {
    RunResult help = run_with_input(*user_, {"help", command}, "");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(std::regex_search(
        help.out, std::regex("\n      --json +Print [^\n]*, for scripts and other programs")))
        << command << ":\n" << help.out;
  }
  // Those that show what's in the backup say that a script can't run them,
  // and why, rather than offering their JSON to scripts.
  for (const char* command : {"snapshots", "versions", "search", "activity"}) {
    RunResult help = run_with_input(*user_, {"help", command}, "");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.find("for scripts"), std::string::npos) << command << ":\n" << help.out;
    std::string flat = std::regex_replace(help.out, std::regex("\\s+"), " ");
    EXPECT_NE(flat.find("--json Print the answer as JSON, for a program to read through a pipe. "
                        "A person still runs the command at a terminal: a script with no "
                        "terminal is refused, so that nothing else running as you can read "
                        "what's in your backup"),
              std::string::npos)
        << command << ":\n" << help.out;
  }
  RunResult daemon = run_with_input(*user_, {"help", "daemon"}, "");
  EXPECT_EQ(daemon.out.substr(0, daemon.out.find('\n')),
            "The background agent, which backs up as files change. The systemd user unit runs "
            "it; run here, it stays in the foreground until Ctrl-C");
  RunResult doctor = run_with_input(*user_, {"doctor", "--to", home().string()}, "");
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_EQ(second_line("\n" + doctor.out),
            "!!  Set up: Ferrolune isn't set up yet. Run `ferrolune init`, or `ferrolune recover` "
            "with your 24 words.\n")
      << doctor.out;
}

// A count of one reads in the singular, whatever it counts.
TEST_F(NotSetUp, CountsOfOneAreSingular) {
  const uint64_t now = static_cast<uint64_t>(::time(nullptr));
  repo::Snapshot one = saved(1, "aaaaaaaa11111111aaaaaaaa11111111", "studio", 1);
  one.time_unix = now - 5400;
  const std::string hit_nothing =
      R"({"hits":[],"total":0,"folders_read":0,"folders_unread":1})";
  struct Case {
    std::vector<std::string> args;
    std::string reply;  // "{now}" stands for the moment of asking
    std::string said;
  };
  const Case cases[] = {
      {{"prune"},
       R"({"snapshots_removed":1,"packs_deleted":1,"packs_rewritten":0,"stored_bytes_freed":0})",
       "Removed 1 snapshot and 1 pack, rewrote 0, freed 0 KB.\r\n"},
      {{"check"},
       R"({"snapshots":1,"blobs_referenced":1,"missing_blobs":0,"packs_total":1,)"
       R"("packs_missing":1,"packs_read":1,"blobs_verified":1,"corrupt":[]})",
       "1 snapshot, 1 piece referenced, 1 pack read, 1 piece decrypted and verified.\r\n"
       "Problems: 0 missing, 1 pack gone, 0 corrupt.\r\n"},
      {{"snapshots"}, R"({"records":[)" + json::write_compact(*json::serialize_value(one)) + "]}",
       "     1  1 hour ago           2.5 GB  1 file\r\n"},
      {{"activity"},
       R"({"entries":[{"time":)" + std::to_string(now - 90'000) +
           R"(,"kind":"backup","seq":3,"files_saved":1,"errors":1}]})",
       "1 day ago: Snapshot 3: 1 file, 0 KB new, 0 left out, 1 error.\r\n"},
      {{"search", "letter"}, hit_nothing,
       "1 folder couldn't be read, so something could be missing from this list."},
      {{"pause"}, R"({"state":"paused","paused_until":{now}})",
       "Paused for 1 minute, which is what's left of today's hour."},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent(*user_, [&](const json::Value& request) {
      if (request.value("cmd", "") == "status") {
        return std::string(R"({"queued":false,"state":"idle"})");
      }
      std::string reply = c.reply;
      if (size_t at = reply.find("{now}"); at != std::string::npos) {
        reply.replace(at, 5, std::to_string(::time(nullptr) + 30));
      }
      return reply;
    });
    Terminal t(*user_, c.args);
    t.finish();
    EXPECT_NE(t.screen().find(c.said), std::string::npos) << c.args[0] << ":\n" << t.screen();
  }
}

// The gate wants standard error on the terminal too, since the questions of
// the commands behind it go there. Sent elsewhere, the refusal still
// reaches the person, on the terminal itself; a caller with no terminal at
// all is refused as before.
TEST_F(NotSetUp, TheGatesRefusalReachesThePersonAtTheTerminal) {
  const std::string refused = "Error: " + std::string(main::kNotTheApp);
  const std::string program = binary_for(*user_).string();
  struct Case {
    std::string line;  // the shell line the person typed
    std::string screen;
  };
  const Case cases[] = {
      {"exec " + program + " search letter 2>/dev/null", refused + "\r\n"},
      {"exec " + program + " search letter 2>" + (home() / "errors").string(),
       refused + "\r\n"},
      // Standard error is the terminal: said there once.
      {"exec " + program + " search letter </dev/null", refused + "\r\n"},
  };
  for (const Case& c : cases) {
    Terminal t(*user_, {"/bin/sh", "-c", c.line}, user_->base_env());
    EXPECT_EQ(t.finish(), 1) << c.line;
    EXPECT_EQ(t.screen(), c.screen) << c.line;
  }
  EXPECT_EQ(read(home() / "errors"), refused + "\n");
  RunResult no_terminal = run_with_input(*user_, {"search", "letter"}, "");
  EXPECT_EQ(no_terminal.status, 1);
  EXPECT_EQ(no_terminal.err, refused + "\n");
}

// Ctrl-C while a command that only looks waits on the agent: it says it
// stopped and ends with 130, as the commands that do work say.
TEST_F(NotSetUp, CtrlCWhileALookWaitsSaysItStopped) {
  const std::vector<std::vector<std::string>> commands = {
      {"snapshots"},
      {"ls", home().string()},
      {"versions", (home() / "letter.txt").string()},
      {"search", "letter"},
      {"activity"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    ScriptedAgent agent(*user_, [release](const json::Value&) -> std::optional<std::string> {
      release.wait();
      return std::nullopt;
    });
    // Let go before the stand-in waits for its connections, whatever fails.
    struct Release {
      std::promise<void>& promise;
      ~Release() { promise.set_value(); }
    } release_at_end{released};
    Terminal t(*user_, args);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (agent.requests().empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(agent.requests().empty()) << t.screen();
    t.type("\x03");
    EXPECT_EQ(t.finish(), 130) << t.screen();
    EXPECT_TRUE(t.screen().ends_with("Error: stopped\r\n")) << t.screen();
  }
}

// The second line of `status`, under the state: how far a pass has got, and
// when changes that wait are taken.
TEST_F(NotSetUp, StatusSaysWhatIsBeingWaitedFor) {
  struct Case {
    std::string reply;
    std::regex second;
  };
  const Case cases[] = {
      {R"({"state":"backing up","run":{"files_seen":1200,"bytes_seen":3000000}})",
       std::regex("So far 1200 files, 3 MB\\.\n")},
      {R"({"state":"backing up","run":{"files_seen":40,"bytes_seen":1},)"
       R"("first_backup":{"bytes_done":2000000,"bytes_total":9000000000}})",
       std::regex("So far 40 files, 2 MB of 9 GB\\.\n")},
      {R"({"state":"paused","changes":{"next_pass":)" + std::to_string(::time(nullptr) + 240) +
           R"(,"note":"Changes are waiting for quiet hours to end at 07:00."}})",
       std::regex("Changes are waiting for quiet hours to end at 07:00\\.\n")},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent(*user_, c.reply);
    RunResult r = run_with_input(*user_, {"status"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(second_line(r.out), c.second)) << r.out;
  }
}

}  // namespace
}  // namespace ferrolune::testing
