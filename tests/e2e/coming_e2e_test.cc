// What the status says is coming, with the real agent as a throwaway user:
// a change says it waits and when the next backup starts; a pause and
// passes that ran one after another say what changes wait for; the
// backup's own writes to its folder in the home never show as changes; and
// a folder that begins to be left out shows in the skipped line after the
// pass that met it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

const json::Value kNull;

class Coming : public RunningAgent {
 protected:
  static json::Value changes(const json::Value& status) {
    json::Value c = status.value("changes", json::Value::object());
    return c.is_object() ? c : json::Value::object();
  }
  static std::string note(const json::Value& status) {
    const json::Value n = changes(status).value("note", kNull);
    return n.is_string() ? n.get<std::string>() : std::string();
  }
  static uint64_t folders(const json::Value& status) {
    return changes(status).value("folders", uint64_t{0});
  }
  static bool next_pass_known(const json::Value& status) {
    return changes(status).value("next_pass", kNull).is_number_unsigned();
  }
  size_t passes() const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(" pass "); at != std::string::npos; at = text.find(" pass ", at + 1)) {
      ++n;
    }
    return n;
  }
  // The status when `done` first held of it within `limit`; none otherwise.
  template <class Done>
  std::optional<json::Value> status_when(Done done, std::chrono::seconds limit = 120s) const {
    std::optional<json::Value> seen;
    const bool held = status_until(
        [&](const json::Value& s) {
          if (!done(s)) return false;
          seen = s;
          return true;
        },
        limit);
    return held ? seen : std::nullopt;
  }
  std::string status_lines() const {
    RunResult r = run_with_input(*user_, {"status"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(Coming, AChangeSaysItWaitsAndWhenTheNextBackupStarts) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  // The pass wrote its packs into the backup folder in the home: that is no
  // change of the person's.
  json::Value after = *status();
  EXPECT_EQ(folders(after), 0u) << after;
  EXPECT_EQ(note(after), "") << after;

  fs::create_directories(home() / "Documents");
  written(home() / "Documents/letter.txt", 1000);
  // Changes gather for half a minute: a clock time would name this minute.
  const std::regex waiting("Changes are waiting\\. The next backup starts (in under a minute|now)\\.");
  std::optional<json::Value> gathering = status_when([&](const json::Value& s) {
    return folders(s) >= 1 && std::regex_match(note(s), waiting);
  });
  ASSERT_TRUE(gathering) << *status();
  EXPECT_TRUE(next_pass_known(*gathering)) << *gathering;
  // The pass that takes it leaves nothing waiting.
  EXPECT_TRUE(status_until(
      [](const json::Value& s) {
        return s.value("state", "") == "idle" && folders(s) == 0 && note(s).empty() &&
               seq_of(s) >= 2;
      },
      120s))
      << *status() << log();
  stop(agent);
}

TEST_F(Coming, APausedAgentSaysChangesWaitUntilThePauseEnds) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  RunResult paused = run_with_input(*user_, {"pause", "--for", "5"}, "");
  ASSERT_EQ(paused.status, 0) << paused.err;
  std::smatch until;
  ASSERT_TRUE(std::regex_match(
      paused.out, until, std::regex("Paused until (" + kShownTime + ")\\.\n")))
      << paused.out;

  written(home() / "letter.txt", 1000);
  const std::string words = "Changes are waiting for the pause to end at " + until[1].str() + ".";
  std::optional<json::Value> held =
      status_when([&](const json::Value& s) { return note(s) == words; });
  ASSERT_TRUE(held) << *status();
  EXPECT_GE(folders(*held), 1u) << *held;
  EXPECT_EQ(changes(*held).value("next_pass", kNull), held->value("paused_until", kNull)) << *held;
  const std::string lines = status_lines();
  EXPECT_NE(lines.find("\n" + words + "\n"), std::string::npos) << lines;
  stop(agent);
}

// Passes asked for one after another use up the credit that lets them run
// at once; changes made then wait for it, and say so.
TEST_F(Coming, ChangesAfterPassesInARowSayWhenTheNextOneStarts) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  bool waits_for_credit = false;
  // Seven passes use it up; a loaded machine earns some back as they run,
  // so a few more may be needed.
  for (int i = 0; i < 12 && !waits_for_credit; ++i) {
    const size_t before = passes();
    ASSERT_TRUE(ask_agent({{"cmd", "run"}}));
    ASSERT_TRUE(status_until([&](const json::Value& s) {
      return passes() > before && s.value("state", "") == "idle";
    })) << log();
    waits_for_credit = status_until([](const json::Value& s) { return next_pass_known(s); }, 10s);
  }
  ASSERT_TRUE(waits_for_credit) << *status() << log();

  written(home() / "letter.txt", 1000);
  const std::regex words("Changes are waiting\\. Several backups ran one after another, so the "
                         "next starts (at " + kShownTime + "|in under a minute|now)\\.");
  std::optional<json::Value> waiting = status_when(
      [&](const json::Value& s) { return folders(s) >= 1 && std::regex_match(note(s), words); });
  ASSERT_TRUE(waiting) << *status();
  std::smatch line;
  const std::string lines = status_lines();
  EXPECT_TRUE(std::regex_search(lines, line, words)) << lines;
  stop(agent);
}

TEST_F(Coming, AFolderThatBeginsToBeLeftOutShowsInTheSkippedLine) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  auto counted = [](const json::Value& s) {
    const json::Value& summary = s.value("skipped_summary", kNull);
    return summary.is_object() && !s.value("skipped_counting", true);
  };
  std::optional<json::Value> first = status_when(counted);
  ASSERT_TRUE(first) << *status() << log();
  const json::Value& before = (*first)["skipped_summary"];
  const uint64_t folders_before = before.value("folders", uint64_t{0});
  const uint64_t bytes_before = before.value("bytes", uint64_t{0});

  fs::create_directories(home() / "proj/node_modules/dep");
  std::ofstream(home() / "proj/package.json") << "{}";
  std::ofstream(home() / "proj/node_modules/dep/index.js") << std::string(5000, 'x');
  give_home_to(*user_);
  std::optional<json::Value> after = status_when([&](const json::Value& s) {
    const json::Value& summary = s.value("skipped_summary", kNull);
    return summary.is_object() && summary.value("folders", uint64_t{0}) > folders_before;
  });
  ASSERT_TRUE(after) << *status() << log();
  const json::Value& summary = (*after)["skipped_summary"];
  EXPECT_EQ(summary.value("folders", uint64_t{0}), folders_before + 1) << summary;
  EXPECT_GE(summary.value("bytes", uint64_t{0}), bytes_before + 5000) << summary;
  EXPECT_EQ(summary.value("as_of", uint64_t{0}), before.value("as_of", uint64_t{0}))
      << "dated by the last full count";
  const std::string lines = status_lines();
  EXPECT_NE(lines.find("Skipped " + std::to_string(folders_before + 1) + " folders and "),
            std::string::npos)
      << lines;
  // Met again by the passes after, it is counted once.
  written(home() / "proj/README", 100);
  const uint64_t seq = seq_of(*after);
  ASSERT_TRUE(saved_past(seq, 120s)) << *status() << log();
  EXPECT_EQ((*status())["skipped_summary"].value("folders", uint64_t{0}), folders_before + 1);
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
