// Settings changed by editing config.json, met as a person meets them at a
// terminal, as a throwaway user with the real program: the status names
// `ferrolune settings`, which shows what differs and what waits; `accept`
// takes the file as it is and `undo` puts it back, through the running agent
// or, with none, in the front end itself; and with no agent the front end
// keeps to the accepted settings as the agent would, so a change that waits
// never takes effect just because the agent isn't running. A mistake in the
// file is named where it is, and `undo` puts back the settings accepted
// last over it. A front end waits for an agent that is starting rather than
// work beside it, and a waiting agent says the backup is in use only while
// another process holds it. Leaving a folder out makes the agent prune
// right after its next backup, which `settings accept` says before it takes
// the change and `activity` shows afterwards; bringing it back needs no
// accepting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include "cli/commands/settings.h"
#include "cli/console/ask.h"
#include "cli/console/gate.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "platform/fd.h"
#include "tests/e2e/running_agent.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

class SettingsChangedOutside : public AgentOverDocuments {
 protected:
  fs::path file() const { return state() / "config.json"; }
  void edit(const std::function<void(json::Value&)>& change) { edit_settings(change); }
  void leave_out_docs() {
    edit([&](json::Value& o) { o["excluded"] = json::Value::array({docs().string()}); });
  }
  std::string terminal(const std::vector<std::string>& args, int want = 0) {
    std::string screen;
    EXPECT_EQ(at_terminal(args, &screen), want) << screen;
    return screen;
  }
  static bool has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }
  // The screen with the terminal's carriage returns taken out.
  static std::string plain(std::string screen) {
    std::erase(screen, '\r');
    return screen;
  }
  // config.json as an editor leaves it with a comma after its last member;
  // the line of the closing brace, where the reader stops.
  size_t break_with_a_trailing_comma() {
    std::string text = read(file());
    const size_t brace = text.rfind('}');
    const size_t line_end = text.rfind('\n', brace);
    text.insert(line_end, ",");
    const fs::path tmp = state() / "config.json.edit";
    std::ofstream(tmp) << text;
    fs::rename(tmp, file());
    give_home_to(*user_);
    return 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // `settings undo` with no agent: it says so, and the file holds `accepted`.
  void put_back(const config::Config& accepted) {
    const std::string screen = terminal({"settings", "undo"});
    EXPECT_TRUE(
        has(screen, "Put back: " + file().string() + " holds the settings you accepted last."))
        << screen;
    EXPECT_EQ(settings(), accepted);
  }
  static std::string last_error(const json::Value& status) {
    const json::Value& e = status.value("last_error", json::Value());
    return e.is_string() ? e.get<std::string>() : std::string();
  }
  static std::optional<std::string> note(const json::Value& status) {
    const json::Value& n = status.value("settings_note", json::Value());
    if (!n.is_string()) return std::nullopt;
    return n.get<std::string>();
  }
  // `settings accept` at a terminal of a change that leaves something out:
  // what it says before its question, and the whole screen once `answer`
  // is typed.
  struct Asked {
    std::string before, screen;
  };
  Asked accept_answering(const std::string& answer, int want) {
    Terminal t(*user_, {"settings", "accept"});
    Asked asked;
    EXPECT_TRUE(t.wait_for(std::string(main::kAcceptQuestion))) << t.screen();
    asked.before = plain(t.gap());
    t.type(answer + "\n");
    EXPECT_EQ(t.finish(), want) << t.screen();
    asked.screen = plain(t.screen());
    return asked;
  }
};

TEST_F(SettingsChangedOutside, SeenAcceptedAndPutBackThroughTheAgent) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();

  leave_out_docs();
  std::string screen = terminal({"status"});
  EXPECT_TRUE(has(screen, file().string() + " was changed outside Ferrolune")) << screen;
  EXPECT_TRUE(has(screen, "leaving out " + docs().string() + ". Run `ferrolune settings` to see "
                          "them, then `ferrolune settings accept` to take them or `ferrolune "
                          "settings undo` to put the file back as you chose."))
      << screen;

  screen = terminal({"settings"});
  EXPECT_TRUE(has(screen, "  `excluded`: you chose none; the file has " + docs().string()))
      << screen;
  EXPECT_TRUE(has(screen, "Waiting for you to accept, with backups going on as you chose: "
                          "leaving out " + docs().string() + "."))
      << screen;

  // Only a person at a terminal stands in for the app; a script is refused.
  RunResult script = run_with_input(*user_, {"settings", "accept"}, "");
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.err, "Error: " + std::string(main::kNotTheApp) + "\n");

  screen = accept_answering("accept", 0).screen;
  EXPECT_TRUE(has(screen, "Accepted: backups go by " + file().string() + " as it is now."))
      << screen;
  EXPECT_EQ(note(*status()), std::nullopt) << *status();
  EXPECT_TRUE(has(terminal({"settings"}), "holds the settings you chose."));
  EXPECT_EQ(settings().excluded, std::vector<fs::path>{docs()});

  // A lower limit waits, and undo drops it from the file.
  edit([](json::Value& o) { o["upload_limit_mbps"] = 5; });
  ASSERT_TRUE(status_until([](const json::Value& s) {
    return note(s) && has(*note(s), "a lower upload limit");
  })) << *status();
  screen = terminal({"settings", "undo"});
  EXPECT_TRUE(
      has(screen, "Put back: " + file().string() + " holds the settings you accepted last."))
      << screen;
  EXPECT_EQ(settings().upload_limit_mbps, 0u);
  EXPECT_EQ(settings().excluded, std::vector<fs::path>{docs()});
  EXPECT_EQ(note(*status()), std::nullopt) << *status();
  stop(agent);
}

TEST_F(SettingsChangedOutside, WithoutTheAgentTheFrontEndKeepsToTheAcceptedSettings) {
  // The words confirmed at the set-up's quiz are no change made outside.
  EXPECT_TRUE(has(terminal({"settings"}), "holds the settings you chose."));
  leave_out_docs();
  // A pass of the front end's own still saves the folder the edit leaves out.
  terminal({"backup-now"});
  EXPECT_TRUE(has(terminal({"ls", docs().string()}), "letter.txt"));
  EXPECT_TRUE(has(terminal({"settings"}), "leaving out " + docs().string()));

  // Accepted here, the edit holds from the next pass.
  accept_answering("accept", 0);
  EXPECT_TRUE(has(terminal({"settings"}), "holds the settings you chose."));
  terminal({"backup-now"});
  EXPECT_TRUE(has(terminal({"ls", docs().string()}, 1), "that folder isn't in this version"));

  // Put back here too.
  edit([](json::Value& o) { o["upload_limit_mbps"] = 5; });
  terminal({"settings", "undo"});
  EXPECT_EQ(settings().upload_limit_mbps, 0u);
  EXPECT_TRUE(has(terminal({"settings"}), "holds the settings you chose."));
}


TEST_F(SettingsChangedOutside, ATrailingCommaIsNamedWhereItIsAndUndoPutsBackTheAcceptedSettings) {
  const config::Config accepted = settings();
  const size_t line = break_with_a_trailing_comma();
  const std::string where = "can't be read: trailing comma at line " + std::to_string(line) +
                            " column 1. Put that right, or run `ferrolune settings undo` to put "
                            "back the settings you accepted last";
  std::string screen = terminal({"settings"}, 1);
  EXPECT_TRUE(has(screen, "the settings in " + file().string() + " " + where)) << screen;
  EXPECT_FALSE(has(screen, "recover")) << screen;
  // The doctor says the same, and still looks at what needs no settings.
  std::string doctor;
  at_terminal({"doctor"}, &doctor);
  EXPECT_TRUE(has(doctor, where)) << doctor;
  EXPECT_TRUE(has(doctor, "Local folder")) << doctor;

  put_back(accepted);

  // Through the agent as well: its status says where, and undo mends it.
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const std::string again = "can't be read: trailing comma at line " +
                            std::to_string(break_with_a_trailing_comma()) + " column 1";
  ASSERT_TRUE(status_until([&](const json::Value& s) { return note(s) && has(*note(s), again); }))
      << *status();
  EXPECT_TRUE(has(terminal({"status"}), again));
  terminal({"settings", "undo"});
  EXPECT_EQ(settings(), accepted);
  EXPECT_EQ(note(*status()), std::nullopt) << *status();
  stop(agent);
}

// config.json moved away by the person leaves a computer that is set up,
// not one to set up again: `settings`, `status` (with no agent and through
// the agent) and `init` say the file is missing and what puts it back, and
// `settings undo` does.
TEST_F(SettingsChangedOutside, AFileMovedAwayIsSaidToBeMissingAndUndoPutsItBack) {
  const config::Config accepted = settings();
  const std::string missing = "he settings file \"" + file().string() +
                              "\" is missing. `ferrolune settings undo` puts back the settings "
                              "you accepted last";
  const fs::path moved = home() / "config.json.moved";
  fs::rename(file(), moved);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"settings"}, std::vector<std::string>{"settings", "accept"}}) {
    EXPECT_EQ(plain(terminal(args, 1)), "Error: t" + missing + "\n") << args.back();
  }
  RunResult alone = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(alone.out.starts_with("The background agent isn't running.\nT" + missing + ".\n"))
      << alone.out;
  std::string screen = plain(terminal({"init", "--local", (home() / "other").string()}, 1));
  EXPECT_TRUE(has(screen, "Error: this computer is set up already, and backs up to the folder " +
                              store().string() + ". "))
      << screen;
  EXPECT_TRUE(screen.ends_with("`ferrolune init` again. T" + missing + "\n")) << screen;

  put_back(accepted);

  // Through the agent as well, which goes on as the person chose.
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  fs::rename(file(), moved);
  ASSERT_TRUE(status_until([&](const json::Value& s) { return note(s) && has(*note(s), missing); }))
      << *status();
  EXPECT_TRUE(has(terminal({"status"}), "T" + missing + ".")) << terminal({"status"});
  terminal({"settings", "undo"});
  EXPECT_EQ(settings(), accepted);
  EXPECT_EQ(note(*status()), std::nullopt) << *status();
  stop(agent);
}

TEST_F(SettingsChangedOutside, AWrongKindOfValueIsShownOneProblemALine) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  edit([](json::Value& o) { o["upload_limit_mbps"] = "fast"; });
  const std::string fixing =
      file().string() +
      " needs fixing:\n  `upload_limit_mbps` isn't the kind of value it should be, which is a "
      "whole number, 0 for no limit\n";
  ASSERT_TRUE(status_until([](const json::Value& s) {
    return note(s) && has(*note(s), "`upload_limit_mbps` isn't");
  })) << *status();
  std::string screen = plain(terminal({"status"}));
  EXPECT_TRUE(has(screen, fixing)) << screen;
  EXPECT_FALSE(has(screen, "\\n")) << screen;

  screen = plain(terminal({"settings"}));
  EXPECT_TRUE(screen.starts_with(fixing)) << screen;
  EXPECT_FALSE(has(screen, "holds the settings you chose")) << screen;
  stop(agent);
}

// A value of the wrong kind is named with the kind it should be, as a
// person editing the file writes it.
TEST_F(SettingsChangedOutside, AWrongKindOfValueSaysWhatKindItShouldBe) {
  struct Case {
    std::string key;
    json::Value value;
    std::string kind;
  };
  const Case cases[] = {
      {"keep_forever", "yes", "true or false"},
      {"threads", -2, "a whole number"},
      {"upload_limit_mbps", 1.5, "a whole number, 0 for no limit"},
      {"excluded", "/tmp", "a list of paths, each in double quotes"},
  };
  for (const Case& c : cases) {
    edit([&](json::Value& o) { o[c.key] = c.value; });
    const std::string screen = plain(terminal({"settings"}));
    EXPECT_TRUE(screen.starts_with(file().string() + " needs fixing:\n  `" + c.key +
                                   "` isn't the kind of value it should be, which is " + c.kind +
                                   "\n"))
        << screen;
    terminal({"settings", "undo"});
  }
}

// A folder in `sources` that isn't there is kept, as it may be made later,
// but `settings` and `settings accept` say that nothing in it can be backed
// up, as `init` does when refusing one.
TEST_F(SettingsChangedOutside, AMissingSourceFolderIsSaid) {
  const fs::path missing = home() / "NoSuchFolder";
  edit([&](json::Value& o) { o["sources"].push_back(missing.string()); });
  const std::string said = "There's no folder " + missing.string() +
                           ", so nothing in it can be backed up. Make the folder, or take it out "
                           "of `sources`.\n";
  std::string screen = plain(terminal({"settings"}));
  EXPECT_TRUE(screen.ends_with(said)) << screen;
  screen = plain(terminal({"settings", "accept"}));
  EXPECT_EQ(screen, "Accepted: backups go by " + file().string() + " as it is now.\n" + said);
  EXPECT_TRUE(plain(terminal({"settings"})).ends_with("holds the settings you chose.\n" + said));
  // Once made, it's said no more.
  fs::create_directories(missing);
  EXPECT_EQ(plain(terminal({"settings"})), file().string() + " holds the settings you chose.\n");
}

// Leaving a folder out is answered by a prune right after the next pass,
// which keeps only the newest snapshot of this hour: `settings accept` says
// so before anything is taken, and takes nothing unless told to; the prune
// that follows shows in `activity` with how many snapshots went and why it
// ran then. Bringing the folder back is taken in with nothing to accept,
// and `settings` doesn't ask for an acceptance it doesn't need.
TEST_F(SettingsChangedOutside, LeavingAFolderOutSaysWhatGoesBeforeItIsTaken) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  // A second snapshot, so that the prune has one of the same hour to let go
  // whichever hour each pass falls in.
  const uint64_t first = seq_of(*status());
  std::ofstream(docs() / "letter.txt") << "second draft";
  give_home_to(*user_);
  terminal({"backup-now"});
  ASSERT_TRUE(saved_past(first, std::chrono::seconds(120))) << *status() << log();

  leave_out_docs();
  const std::string leaves =
      "Accepting leaves out " + docs().string() +
      ". What the backup saved from there stays in the newest snapshot of each earlier hour, "
      "day and week, until those age out.\n"
      "What's left out changes, so the agent prunes right after its next backup: of the "
      "snapshots of that backup's hour, only that backup stays, and every version saved only in "
      "the others goes. To keep one, restore it first.\n";
  Asked asked = accept_answering("no", 1);
  EXPECT_EQ(asked.before, leaves) << asked.screen;
  EXPECT_TRUE(asked.screen.ends_with("Nothing was changed.\n")) << asked.screen;
  EXPECT_TRUE(note(*status())) << *status();

  asked = accept_answering("accept", 0);
  EXPECT_EQ(asked.before, leaves) << asked.screen;
  EXPECT_TRUE(has(asked.screen, "Accepted: backups go by " + file().string() + " as it is now."))
      << asked.screen;
  ASSERT_TRUE(status_until([&](const json::Value&) { return has(log(), " prune removed "); },
                           std::chrono::seconds(120)))
      << log();
  const std::string activity = plain(terminal({"activity"}));
  EXPECT_TRUE(std::regex_search(activity,
                                std::regex(": Pruned right after what's left out changed: let go "
                                           "of [12] snapshots? the retention rules no longer "
                                           "keep\\.\n")))
      << activity;

  // Taken back in with nothing to accept.
  edit([](json::Value& o) { o["excluded"] = json::Value::array(); });
  const std::string screen = plain(terminal({"settings"}));
  EXPECT_TRUE(has(screen, "None of this lowers what's protected, so it's taken in with nothing to "
                          "accept.\nA change of what's left out is followed by a "
                          "prune right after the first backup that takes it in: of the snapshots "
                          "of that backup's hour, only that backup stays.\n"))
      << screen;
  EXPECT_FALSE(has(screen, "settings accept")) << screen;
  stop(agent);
}

// An agent that is starting holds its lock before it takes connections: a
// command that would do the work itself when no agent runs waits for it,
// and says so, rather than take the backup from under it.
TEST_F(SettingsChangedOutside, AFrontEndWaitsForAnAgentThatIsStarting) {
  platform::Fd starting(::open(state().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(starting.ok());
  ASSERT_EQ(::flock(starting.get(), LOCK_EX | LOCK_NB), 0);
  Terminal backup(*user_, {"backup-now"});
  ASSERT_TRUE(backup.wait_for(std::string(main::kAgentStarting))) << backup.screen();
  ScriptedAgent agent(*user_, R"({"hold":null,"ok":true})");
  EXPECT_EQ(backup.finish(), 0) << backup.screen();
  EXPECT_TRUE(has(backup.screen(), "Backing up in the background.")) << backup.screen();
  EXPECT_EQ(agent.requests_of("run").size(), 1u);
}

// A waiting agent says another process is using the backup only while one
// does, and opens the backup once it is let go, not at its next minute.
TEST_F(SettingsChangedOutside, AWaitingAgentSaysTheBackupIsInUseOnlyWhileItIs) {
  platform::Fd lock(::open((state() / "repo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  give_home_to(*user_);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  const std::string in_use = "another Ferrolune process is using this backup";
  ASSERT_TRUE(status_until([&](const json::Value& s) {
    return has(last_error(s), in_use);
  })) << *status();

  lock.close();
  const std::optional<json::Value> after = status();
  ASSERT_TRUE(after);
  EXPECT_FALSE(has(last_error(*after), in_use)) << *after;
  EXPECT_FALSE(has(terminal({"status"}), in_use));
  ASSERT_TRUE(idle()) << log();
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
