// The 24 words at a real terminal and from the app: the quiz with echo off,
// answers typed ahead of a question thrown away, Ctrl-C giving the terminal
// back, the app's answer lines, and `words` before and after confirming.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "cli/commands/twenty_four_words.h"
#include "cli/console/gate.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "tests/e2e/front_end.h"

namespace ferrolune {
namespace {

using testing::Terminal;
using testing::ThrowawayUser;

class WordsAfterSetUp : public ::testing::Test {
 protected:
  // A computer whose set-up was left before the words were confirmed.
  void SetUp() override {
    if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
    user_.emplace();
    home_ = user_->home();
    ASSERT_TRUE(keychain::save_master_key(keys_.master(), home_));
    ASSERT_TRUE(config::mark_words_pending(keys_, home_));
    settings_.store = config::LocalStore{user_->home() / "backup", false};
    settings_.host = "mac";
    settings_.sources = {user_->home()};
    settings_.words_confirmed = false;
    ASSERT_TRUE(config::save(settings_, home_));
    ASSERT_TRUE(config::save_chosen(settings_, keys_, home_));
    testing::give_home_to(*user_);
    size_t start = 0;
    std::string phrase = keys_.phrase();
    for (size_t blank; (blank = phrase.find(' ', start)) != std::string::npos; start = blank + 1) {
      words_.push_back(phrase.substr(start, blank - start));
    }
    words_.push_back(phrase.substr(start));
  }
  bool confirmed() const {
    return !config::words_pending(keys_, home_) &&
           config::load_unchecked(home_, nullptr)->words_confirmed;
  }
  // Waits for the next "Word N: " and gives N.
  size_t next_question(Terminal& t) {
    if (!t.wait_for("Word ") || !t.wait_for(": ")) return 0;
    return std::stoul(t.gap());
  }

  keys::Keys keys_ = keys::Keys::generate();
  config::Config settings_;
  std::optional<ThrowawayUser> user_;
  config::Home home_;
  std::vector<std::string> words_;
};

TEST_F(WordsAfterSetUp, TheQuizHidesTheAnswersAndDropsTypedAhead) {
  Terminal t(*user_, {"confirm-words"});
  size_t first = next_question(t);
  ASSERT_GE(first, 1u) << t.screen();
  EXPECT_FALSE(t.echoing());
  // The answer and, in the same breath, a stray line meant for nothing.
  t.type(words_[first - 1] + "\nstray\n");
  std::vector<std::string> typed{words_[first - 1]};
  for (int i = 0; i < 2; ++i) {
    size_t n = next_question(t);
    ASSERT_GT(n, first) << t.screen();
    first = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.type(words_[n - 1] + "\n");
    typed.push_back(words_[n - 1]);
  }
  ASSERT_TRUE(t.wait_for("That's them. Backing up can start.")) << t.screen();
  EXPECT_EQ(t.finish(), 0);
  EXPECT_TRUE(t.echoing());
  for (const auto& w : typed) EXPECT_EQ(t.screen().find(": " + w), std::string::npos) << w;
  EXPECT_EQ(t.screen().find("stray"), std::string::npos);
  EXPECT_TRUE(confirmed());
}

// The quiz may wait at the terminal for minutes; a settings change another
// process makes meanwhile (here as the agent makes one: config.json and the
// accepted settings) outlives the confirmation.
TEST_F(WordsAfterSetUp, AChangeMadeDuringTheQuizStays) {
  Terminal t(*user_, {"confirm-words"});
  size_t first = next_question(t);
  ASSERT_GE(first, 1u) << t.screen();
  config::Config changed = settings_;
  changed.rules_off = {"build output"};
  ASSERT_TRUE(config::save(changed, home_));
  ASSERT_TRUE(config::save_chosen(changed, keys_, home_));
  testing::give_home_to(*user_);
  t.type(words_[first - 1] + "\n");
  for (int i = 0; i < 2; ++i) {
    size_t n = next_question(t);
    ASSERT_GT(n, first) << t.screen();
    first = n;
    t.type(words_[n - 1] + "\n");
  }
  EXPECT_EQ(t.finish(), 0) << t.screen();
  EXPECT_TRUE(confirmed());
  EXPECT_EQ(config::load_unchecked(home_, nullptr)->rules_off, changed.rules_off);
}

TEST_F(WordsAfterSetUp, AWrongAnswerChangesNothing) {
  Terminal t(*user_, {"confirm-words"});
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(next_question(t), 1u) << t.screen();
    t.type("wrong\n");
  }
  EXPECT_EQ(t.finish(), 1);
  EXPECT_TRUE(std::regex_search(
      t.screen(), std::regex("Error: words \\d+, \\d+ and \\d+ don't match. Check your paper "
                             "and try again\r\n")))
      << t.screen();
  EXPECT_FALSE(confirmed());
}

TEST_F(WordsAfterSetUp, CtrlCWhileTypingGivesTheTerminalBack) {
  Terminal t(*user_, {"confirm-words"});
  ASSERT_GE(next_question(t), 1u) << t.screen();
  EXPECT_FALSE(t.echoing());
  t.type("half");
  t.type("\x03");
  EXPECT_EQ(t.finish(), 128 + SIGINT);
  EXPECT_TRUE(t.echoing());
  EXPECT_FALSE(confirmed());
}

TEST_F(WordsAfterSetUp, TheAppsAnswerLines) {
  struct Case {
    std::string input;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"1 " + words_[1] + "\n2 " + words_[1] + "\n3 " + words_[2] + "\n", 1, "",
       "Error: word 1 doesn't match. Check your paper and try again\n"},
      {"5 " + words_[4] + "\n5 " + words_[4] + "\n6 " + words_[5] + "\n", 1, "",
       "Error: " + std::string(main::kWordsDontMatch) + "\n"},
      {"5\n", 1, "", "Error: expected a position and a word\n"},
      {"+5 " + words_[4] + "\r\n6 " + words_[5] + "\n24 " + words_[23], 0,
       std::string(main::kConfirmed), ""},
  };
  for (const Case& c : cases) {
    auto r = testing::run_with_input(*user_, {"confirm-words", "--machine"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(confirmed());
}

TEST_F(WordsAfterSetUp, WordsGivesThePhraseOnlyWhileItWaits) {
  // An app-only command, which a person at a terminal may run: the words
  // are shown as set-up shows them, not as the app's JSON.
  Terminal before(*user_, {"words"});
  EXPECT_EQ(before.finish(), 0);
  // The JSON's key, quoted: "phrase" alone is one of the 2,048 words.
  EXPECT_EQ(before.screen().find("\"phrase\""), std::string::npos) << before.screen();
  EXPECT_NE(before.screen().find("Write these 24 words down"), std::string::npos)
      << before.screen();
  EXPECT_NE(before.screen().find(" 1 " + words_[0] + " "), std::string::npos) << before.screen();
  EXPECT_TRUE(before.screen().ends_with("Then run `ferrolune confirm-words`.\r\n"))
      << before.screen();
  auto r = testing::run_with_input(
      *user_, {"confirm-words", "--machine"},
      "1 " + words_[0] + "\n2 " + words_[1] + "\n3 " + words_[2] + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  Terminal after(*user_, {"words"});
  EXPECT_EQ(after.finish(), 0);
  EXPECT_EQ(after.screen(), "Your 24 words are confirmed already, so they aren't shown again.\r\n");
  EXPECT_TRUE(config::load_unchecked(home_, nullptr)->words_confirmed);
}

// What `help` says of `words` is what it does: a program with no terminal
// is refused, a person at one reads the words, and the same person sending
// the output on to another program gets the JSON.
TEST_F(WordsAfterSetUp, HelpSaysWhereWordsAreShown) {
  auto help = testing::run_with_input(*user_, {"help"}, "");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find(" Show your 24 words again, until you've confirmed them. Only at a "
                          "terminal, and as JSON when its output goes to a file or another "
                          "program\n"),
            std::string::npos)
      << help.out;
  auto script = testing::run_with_input(*user_, {"words"}, "");
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.out, "");
  EXPECT_EQ(script.err, "Error: " + std::string(main::kNotTheApp) + "\n");
  Terminal piped(*user_,
                 {"/bin/sh", "-c", "exec " + testing::binary_for(*user_).string() + " words | cat"},
                 user_->base_env());
  EXPECT_EQ(piped.finish(), 0);
  EXPECT_EQ(piped.screen(), "{\"phrase\":\"" + keys_.phrase() + "\"}\r\n");
}

}  // namespace
}  // namespace ferrolune
