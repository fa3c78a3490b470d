// A computer for the set-up and recovery tests: a throwaway user with a home
// of its own, and the steps a person takes at its terminal.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/shared/client.h"
#include "agent/state/waiting.h"
#include "base/state_names.h"
#include "core/repo/snapshot.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "tests/e2e/front_end.h"
#include "tests/support/account_service.h"
#include "tests/support/as_user.h"

namespace ferrolune::testing {

namespace fs = std::filesystem;

// A time as the texts show it: "14:05" today, with its day after it
// ("00:05 on 16 Dec 2026") otherwise, as a time a few minutes ahead is
// when a test runs just before midnight.
inline const std::string kShownTime = R"(\d\d:\d\d(?: on \d{1,2} \w{3} \d{4})?)";

// Waits for the quiz of a set-up, failing with the screen when the set-up
// ended before it.
#define ASSERT_QUIZ_REACHED(t)                            \
  do {                                                    \
    if (!(t).wait_for("Now type back three of them")) {   \
      (t).finish();                                       \
      FAIL() << (t).screen();                             \
    }                                                     \
  } while (0)

inline const fs::path kState = "Library/Application Support/Ferrolune";

// A snapshot record as a listing shows it: saved just now, 2.5 GB.
inline repo::Snapshot saved(uint64_t seq, std::string id, std::string host, uint64_t files) {
  repo::Snapshot s;
  s.seq = seq;
  s.id = std::move(id);
  s.host = std::move(host);
  s.time_unix = static_cast<uint64_t>(std::time(nullptr));
  s.stats.files = files;
  s.stats.bytes = 2'500'000'000;
  return s;
}

class Computer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
    user_.emplace();
  }
  fs::path home() const { return user_->home(); }
  fs::path state() const { return home() / kState; }
  // Asks the user's agent as a program of that user: the agent answers no
  // other user, root included.
  std::optional<json::Value> ask_agent(const json::Value& request,
                                       std::chrono::milliseconds limit = daemon::kAskLimit) const {
    return ask_agent_of(*user_, request, limit);
  }
  // The same for the agent of another computer of the test.
  static std::optional<json::Value> ask_agent_of(
      const ThrowawayUser& user, const json::Value& request,
      std::chrono::milliseconds limit = daemon::kAskLimit) {
    auto fd = connect_as(user.uid(), user.gid(), user.home() / kState / "control.sock");
    if (!fd) return std::nullopt;
    return daemon::ask_on(std::move(*fd), request, limit);
  }
  // Whether an agent answers at the user's control socket, past its start
  // (its backup open, or waited for), asked for up to 30 s.
  bool agent_answers() const {
    for (int i = 0; i < 300; ++i) {
      auto status = ask_agent({{"cmd", "status"}}, std::chrono::milliseconds(2000));
      if (status && !starting(*status)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Whether a status says the agent is still opening its backup.
  static bool starting(const json::Value& status) {
    const json::Value error = status.value("last_error", json::Value());
    return error.is_string() && error.get<std::string>() == daemon::kStartingReason;
  }
  // Marks the agent's upkeep (the weekly prune and check, the daily count of
  // what is stored) as just done. Otherwise the agent runs it the first time
  // it goes idle, reading storage while its status already says "idle": the
  // prune thins the passes of one hour down to the newest, which tests that
  // compare snapshots or the backup's bytes before and after can't tell from
  // a fault, and storage stopped at that moment holds the upkeep rather than
  // the pass a test asks for next.
  void upkeep_just_done() const {
    fs::create_directories(state());
    for (std::string_view note :
         {names::mark::kLastPrune, names::mark::kLastVerified, names::mark::kLastUsage}) {
      std::ofstream(state() / note) << std::time(nullptr);
    }
  }
  bool key_kept() const { return *keychain::has_key(home()); }
  config::Config settings() const { return *config::load_unchecked(home(), nullptr); }
  static std::vector<std::string> split(const std::string& phrase) {
    std::vector<std::string> out;
    std::istringstream in(phrase);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  }
  // Reads the word lines off the screen, checking their layout.
  static std::vector<std::string> shown_words(const std::string& screen) {
    std::vector<std::string> words;
    std::regex line(R"(  ( ?\d{1,2}) ([a-z]+ *)( ( ?\d{1,2}) ([a-z]+ *)){5}\r\n)");
    std::regex item(R"(( ?\d{1,2}) ([a-z]+) *)");
    for (std::sregex_iterator it(screen.begin(), screen.end(), line), end; it != end; ++it) {
      std::string text = it->str();
      for (std::sregex_iterator w(text.begin(), text.end(), item); w != end; ++w) {
        words.push_back((*w)[2]);
      }
    }
    return words;
  }
  // Signs in at the fake account service when the terminal asks.
  void sign_in_at(Terminal& t, const std::string& email) {
    ASSERT_TRUE(t.wait_for("Email: ")) << t.screen();
    t.type(email + "\n");
    ASSERT_TRUE(t.wait_for("We sent you a code. Enter it: ")) << t.screen();
    t.type(std::string(FakeAccountService::kCode) + "\n");
  }
  // Answers the quiz right from the words shown.
  void pass_quiz(Terminal& t, const std::vector<std::string>& words) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t.wait_for("Word ") && t.wait_for(": ")) << t.screen();
      t.type(words.at(std::stoul(t.gap()) - 1) + "\n");
    }
  }
  // A person sets up a backup in `folder`; gives the 24 words.
  std::vector<std::string> init_local(const fs::path& folder) {
    Terminal t(*user_, {"init", "--local", folder.string()});
    if (!t.wait_for("Now type back three of them, to show you have them.\r\n")) {
      t.finish();
      last_screen_ = t.screen();
      return {};
    }
    auto words = shown_words(t.screen());
    pass_quiz(t, words);
    EXPECT_TRUE(t.wait_for("That's them. Backing up can start.\r\n")) << t.screen();
    EXPECT_EQ(t.finish(), 0);
    last_screen_ = t.screen();
    return words;
  }
  // The S3 storage file of the bucket "backups" at `endpoint` (s3rver's
  // keys), in the home.
  fs::path s3_file(const std::string& endpoint, const std::string& prefix = "") const {
    const fs::path file = home() / "s3.json";
    std::ofstream(file) << R"({"hot":{"endpoint":")" << endpoint
                        << R"(","region":"us-east-1","bucket":"backups","access_key":"S3RVER",)"
                        << R"("secret_key":"S3RVER","prefix":")" << prefix << R"("}})";
    return file;
  }
  // A person sets up a backup in the bucket "backups" at `endpoint`.
  void init_s3(const std::string& endpoint, const std::string& prefix = "") {
    const fs::path file = s3_file(endpoint, prefix);
    give_home_to(*user_);
    Terminal t(*user_, {"init", "--s3-config", file.string()});
    ASSERT_QUIZ_REACHED(t);
    pass_quiz(t, shown_words(t.screen()));
    ASSERT_EQ(t.finish(), 0) << t.screen();
  }
  // A person sets up a backup in `folder` but gets the quiz wrong, so the
  // words stay pending and the set-up fails.
  void init_with_words_pending(const fs::path& folder) {
    Terminal t(*user_, {"init", "--local", folder.string()});
    ASSERT_QUIZ_REACHED(t);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t.wait_for("Word ") && t.wait_for(": ")) << t.screen();
      t.type("nope\n");
    }
    ASSERT_EQ(t.finish(), 1) << t.screen();
  }
  std::optional<ThrowawayUser> user_;
  std::string last_screen_;
};

}  // namespace ferrolune::testing
