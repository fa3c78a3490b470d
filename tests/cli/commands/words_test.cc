// The 24 words: how they are laid out, the quiz's choice of words, the app's
// answer lines, and the check that confirms them (against a state folder in
// a folder of the test's own).
#include "cli/commands/twenty_four_words.h"

#include <gtest/gtest.h>

#include <set>

#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "tests/support/temp_dir.h"

namespace ferrolune {
namespace {

using main::Answers;

std::vector<std::string> words_of(const std::string& phrase) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t blank; (blank = phrase.find(' ', start)) != std::string::npos; start = blank + 1) {
    out.push_back(phrase.substr(start, blank - start));
  }
  out.push_back(phrase.substr(start));
  return out;
}

TEST(WordLines, SixNumberedWordsALine) {
  std::string phrase;
  for (int i = 1; i <= 24; ++i) phrase += (i > 1 ? " " : "") + std::string(i == 8 ? "extraordinary" : "w") + std::to_string(i);
  const std::string lines = main::word_lines(phrase);
  EXPECT_EQ(lines,
            "   1 w1          2 w2          3 w3          4 w4          5 w5          6 w6        \n"
            "   7 w7          8 extraordinary8  9 w9         10 w10        11 w11        12 w12       \n"
            "  13 w13        14 w14        15 w15        16 w16        17 w17        18 w18       \n"
            "  19 w19        20 w20        21 w21        22 w22        23 w23        24 w24       \n");
}

TEST(Quiz, ThreeDifferentAscendingWordsOutOf24) {
  std::set<size_t> seen;
  for (int round = 0; round < 500; ++round) {
    auto chosen = main::quiz_positions();
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_LT(chosen[0], chosen[1]);
    EXPECT_LT(chosen[1], chosen[2]);
    EXPECT_LT(chosen[2], 24u);
    seen.insert(chosen.begin(), chosen.end());
  }
  EXPECT_EQ(seen.size(), 24u);  // every word gets asked sooner or later
}

TEST(PositionWords, LinesOfANumberAndAWord) {
  struct Case {
    std::string input;
    std::optional<Answers> answers;  // none: "expected a position and a word"
  };
  const Case cases[] = {
      {"1 abandon\n+7 zoo\r\n24 ability extra words", Answers{{1, "abandon"}, {7, "zoo"}, {24, "ability"}}},
      {"", Answers{}},
      {"3 a\n", Answers{{3, "a"}}},
      {"3\n", std::nullopt},
      {"three word\n", std::nullopt},
      {"1 a\n\n2 b\n", std::nullopt},
      {"-1 a\n", std::nullopt},
      {"1 a\n99999999999999999999 b\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = main::position_words_from(c.input);
    if (c.answers) {
      ASSERT_TRUE(got) << c.input << ": " << got.error().full();
      EXPECT_EQ(*got, *c.answers) << c.input;
    } else {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error().full(), "expected a position and a word");
    }
  }
}

// A failed check names the words that were wrong, so that a person looks
// at those on the paper; answers that name no word of the 24, or too few
// different words, are told in general.
TEST(AnswersMatch, ThreeDifferentWordsCaseAndBlanksAside) {
  const keys::Keys keys = keys::Keys::generate();
  const auto w = words_of(keys.phrase());
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string general = "those words don't match. Check your paper and try again";
  const std::string check = " match. Check your paper and try again";
  struct Case {
    Answers answers;
    std::optional<std::string> said;  // none: they match
  };
  const Case cases[] = {
      {{{1, w[0]}, {2, w[1]}, {24, w[23]}}, std::nullopt},
      {{{1, upper(w[0])}, {2, " " + w[1] + "\t"}, {3, w[2]}}, std::nullopt},
      {{{1, w[0]}, {1, w[0]}, {2, w[1]}, {5, w[4]}}, std::nullopt},  // a repeat among three others
      {{{1, w[0]}, {1, w[0]}, {2, w[1]}}, general},                  // only two different words
      {{{1, w[0]}, {2, w[1]}, {3, w[2] + "x"}}, "word 3 doesn't" + check},
      {{{1, w[0]}, {2, w[1]}, {3, ""}}, "word 3 doesn't" + check},  // end of input during the quiz
      {{{4, "nope"}, {9, "nope"}, {17, w[16]}}, "words 4 and 9 don't" + check},
      {{{4, "nope"}, {9, "nope"}, {17, "nope"}}, "words 4, 9 and 17 don't" + check},
      {{{0, w[0]}, {2, w[1]}, {3, w[2]}}, general},
      {{{25, w[0]}, {2, w[1]}, {3, w[2]}}, general},
      {{{1, "\xc3\xa1" + w[0].substr(1)}, {2, w[1]}, {3, w[2]}},
       "word 1 doesn't" + check},  // an accented letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(main::words_mismatch(keys.phrase(), c.answers), c.said) << c.answers[0].second;
  }
}

TEST(ConfirmWords, ARightAnswerMarksTheWordsAndAWrongOneChangesNothing) {
  testing::TempDir home_dir("fl-words");
  const config::Home home = home_dir.path();
  keys::Keys keys = keys::Keys::generate();
  ASSERT_TRUE(keychain::save_master_key(keys.master(), home));
  ASSERT_TRUE(config::mark_words_pending(keys, home));
  config::Config settings;
  settings.store = config::LocalStore{home_dir.path() / "backup", false};
  settings.host = "mac";
  settings.sources = {home_dir.path()};
  settings.words_confirmed = false;
  ASSERT_TRUE(config::save(settings, home));
  const auto w = words_of(keys.phrase());

  auto wrong = main::confirm_words(keys, {{1, w[1]}, {2, w[1]}, {3, w[2]}}, home);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().full(), "word 1 doesn't match. Check your paper and try again");
  EXPECT_TRUE(config::words_pending(keys, home));
  EXPECT_FALSE(config::load_unchecked(home, nullptr)->words_confirmed);

  ASSERT_TRUE(main::confirm_words(keys, {{4, w[3]}, {9, w[8]}, {20, w[19]}}, home));
  EXPECT_FALSE(config::words_pending(keys, home));
  EXPECT_TRUE(config::load_unchecked(home, nullptr)->words_confirmed);
}

}  // namespace
}  // namespace ferrolune
