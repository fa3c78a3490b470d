// Storage that refuses the keys during a pass, with the real agent over a
// real S3 server behind a gate: the status says in words what storage
// refused and what to check, the agent tries again by itself once the keys
// work again (no file change, no poke), and the error is gone from the
// status and the doctor's report after the pass that works.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "tests/e2e/gated_s3.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class RefusedKeys : public GatedS3 {
 protected:
  void set_up_backup() override {
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "first draft";
    GatedS3::set_up_backup();
  }
  static std::string last_error(const json::Value& status) {
    const json::Value& e = status.value("last_error", json::Value());
    return e.is_string() ? e.get<std::string>() : std::string();
  }
  // The settings file edited to reach the storage by its own address, past
  // the gate; the change waits for the person.
  void use_storage_directly() {
    const fs::path file = state() / "config.json";
    json::Value settings = *json::parse(read(file));
    settings["store"]["hot"]["endpoint"] = s3_->endpoint();
    std::ofstream(file) << json::write_pretty(settings);
    ASSERT_TRUE(status_until([](const json::Value& s) {
      const json::Value& note = s.value("settings_note", json::Value());
      return note.is_string() &&
             note.get<std::string>().find("another place for backups to go") != std::string::npos;
    })) << *status();
  }
};

TEST_F(RefusedKeys, TheStatusSaysWhatToCheckAndTheAgentTriesAgainByItself) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();

  // A pass asked for while storage refuses the keys.
  gate_->shut();
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_TRUE(status_until([](const json::Value& s) { return !last_error(s).empty(); }, 120s))
      << *status() << log();
  const std::string words =
      "Storage refused this computer's keys (listing config: HTTP 403: InvalidAccessKeyId), so "
      "nothing is being saved. Check the access key and the secret key in the settings file \"" +
      (state() / "config.json").string() +
      "\", the bucket's name and region, and that this computer's clock is right. Ferrolune "
      "tries again by itself.";
  EXPECT_EQ(last_error(*status()), words);
  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  EXPECT_NE(screen.find(words), std::string::npos) << screen;
  // The log keeps storage's own answer.
  EXPECT_NE(log().find(" failed listing config: HTTP 403: InvalidAccessKeyId"), std::string::npos)
      << log();

  // The keys work again. Nothing changes and nothing asks: the retry is the
  // agent's own, on its schedule for failed passes (five minutes).
  gate_->open();
  EXPECT_TRUE(status_until(
      [](const json::Value& s) {
        return s.value("state", "") == "idle" && last_error(s).empty();
      },
      480s))
      << *status() << log();
  EXPECT_NE(log().find("nothing new since snapshot 1"), std::string::npos) << log();
  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  EXPECT_EQ(screen.find("Storage refused"), std::string::npos) << screen;
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("ok  Errors: None showing."), std::string::npos) << screen;
  stop(agent);
}

// The same while the agent waits for its backup, the keys refused at its
// start: the acceptance is taken while it waits, and its next attempt opens
// the backup with the new settings.
TEST_F(RefusedKeys, NewStorageSettingsAreAcceptedWhileTheAgentWaits) {
  gate_->shut();
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(status_until([](const json::Value& s) {
    return s.value("waiting_for_storage", false) && !last_error(s).empty();
  })) << *status();
  ASSERT_NO_FATAL_FAILURE(use_storage_directly());
  std::string screen;
  ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  EXPECT_TRUE(idle()) << *status() << log();
  stop(agent);
}

// Storage settings edited while the keys are refused wait for the person;
// once accepted, the agent tries them at once, on a fresh opening of the
// backup, not with the refused ones again at its next retry. (The gate stays
// shut: the new settings reach the same storage by its own address.)
TEST_F(RefusedKeys, NewStorageSettingsAcceptedAreTriedAtOnce) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t seq = seq_of(*status());
  gate_->shut();
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_TRUE(status_until([](const json::Value& s) { return !last_error(s).empty(); }, 120s))
      << *status() << log();
  written(home() / "Documents/later.txt", 1000);
  ASSERT_NO_FATAL_FAILURE(use_storage_directly());
  ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  EXPECT_TRUE(saved_past(seq, 240s)) << *status() << log();
  stop(agent);
}

// While storage refuses the keys, the changes the failed pass took wait for
// the next try, which the status names; a backup asked for with the keys
// working again runs at once rather than at that try.
TEST_F(RefusedKeys, TheStatusSaysWhenTheNextTryComesAndABackupAskedForRunsAtOnce) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t first = seq_of(*status());

  gate_->shut();
  for (int i = 0; i < 10; ++i) {
    fs::create_directories(home() / "Documents" / std::to_string(i));
    std::ofstream(home() / "Documents" / std::to_string(i) / "note.txt") << "change " << i;
  }
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  const std::regex words(R"(Changes are waiting\. Ferrolune tries again at )" + kShownTime +
                         "\\.");
  std::optional<json::Value> failed;
  ASSERT_TRUE(status_until(
      [&](const json::Value& s) {
        const json::Value note =
            s.value("changes", json::Value::object()).value("note", json::Value());
        if (last_error(s).empty() || !note.is_string()) return false;
        failed = s;
        return std::regex_match(note.get<std::string>(), words);
      },
      120s))
      << *status() << log();
  const json::Value& changes = (*failed)["changes"];
  EXPECT_GE(changes.value("folders", uint64_t{0}), 10u) << changes;
  ASSERT_TRUE(changes.value("next_pass", json::Value()).is_number_unsigned()) << changes;
  const uint64_t next = changes["next_pass"].get<uint64_t>();
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_GT(next, now) << "the try after 300 s, less what has passed";
  EXPECT_LE(next, now + 300);
  RunResult shown = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(std::regex_search(shown.out, words)) << shown.out;

  gate_->open();
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  // Well before the try that was due: the pass asked for ran.
  EXPECT_TRUE(status_until(
      [&](const json::Value& s) { return seq_of(s) > first && last_error(s).empty(); },
      std::chrono::seconds(next - now - 30)))
      << *status() << log();
  stop(agent);
}

// Giving way to other traffic is the passes' manner: between them, nothing
// goes slower.
TEST_F(RefusedKeys, TheNetworkNoteGoesWithThePass) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const json::Value idle_status = *status();
  EXPECT_EQ(idle_status["upload"].value("giving_way", false), true) << idle_status;
  EXPECT_TRUE(idle_status["upload"].value("note", json::Value()).is_null()) << idle_status;
  RunResult shown = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(shown.out.find("Going slower to leave room on the network."), std::string::npos)
      << shown.out;
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
