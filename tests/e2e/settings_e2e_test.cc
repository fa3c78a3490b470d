// Settings changed by editing config.json, met as a person meets them at a
// terminal, as a throwaway user with the real program: the status names
// `ferrolune settings`, which shows what differs and what waits; `accept`
// takes the file as it is and `undo` puts it back, through the running agent
// or, with none, in the front end itself; and with no agent the front end
// keeps to the accepted settings as the agent would, so a change that waits
// never takes effect just because the agent isn't running.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "cli/console/gate.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

class SettingsChangedOutside : public RunningAgent {
 protected:
  void set_up_backup() override {
    RunningAgent::set_up_backup();
    fs::create_directories(docs());
    std::ofstream(docs() / "letter.txt") << "first draft";
    give_home_to(*user_);
  }
  fs::path docs() const { return home() / "Documents"; }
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
  static std::optional<std::string> note(const json::Value& status) {
    const json::Value& n = status.value("settings_note", json::Value());
    if (!n.is_string()) return std::nullopt;
    return n.get<std::string>();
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

  screen = terminal({"settings", "accept"});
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
  EXPECT_TRUE(has(screen, "Put back: the changes that waited are gone from " + file().string()))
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
  terminal({"settings", "accept"});
  EXPECT_TRUE(has(terminal({"settings"}), "holds the settings you chose."));
  terminal({"backup-now"});
  EXPECT_TRUE(has(terminal({"ls", docs().string()}, 1), "that folder isn't in this version"));

  // Put back here too.
  edit([](json::Value& o) { o["upload_limit_mbps"] = 5; });
  terminal({"settings", "undo"});
  EXPECT_EQ(settings().upload_limit_mbps, 0u);
  EXPECT_TRUE(has(terminal({"settings"}), "holds the settings you chose."));
}

}  // namespace
}  // namespace ferrolune::testing
