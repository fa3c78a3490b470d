/*
 * Lays out the 24-word phrase for writing down, collects numbered answers about it and checks them
 * before recording the words as confirmed. Answers come from hidden prompts at the terminal or
 * from lines on standard input, and both paths yield the same list of word numbers and typed text.
 * `confirm_words` hands that list to `words_mismatch` and goes on to change the saved state only
 * when it finds nothing wrong.
 */
#include "cli/commands/twenty_four_words.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/plural.h"
#include "base/unicode.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "cli/console/terminal.h"
#include "core/records/shapes.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "platform/read_file.h"

namespace ferrolune::main {

using cli::print;

namespace {

constexpr size_t kPhraseWords = 24;
constexpr size_t kQuizWords = 3;
constexpr size_t kWordsALine = 6;

// The words are views into `phrase`, so its storage must outlive them. Two blanks in a row would
// give an empty word and shift the numbers after it.
std::vector<std::string_view> split_blanks(std::string_view phrase) {
  std::vector<std::string_view> words;
  size_t start = 0;
  for (;;) {
    size_t blank = phrase.find(' ', start);
    // When no blank is left, `substr` cuts the huge count down to the rest of the phrase.
    words.push_back(phrase.substr(start, blank - start));
    if (blank == std::string_view::npos) return words;
    start = blank + 1;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view answer, std::string_view word) {
  answer = unicode::trim_white_space(answer);
  // The sizes must match first, since `std::equal` is given no end for `word` and could read past
  // it.
  return answer.size() == word.size() &&
         std::equal(answer.begin(), answer.end(), word.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

std::string word_lines(std::string_view phrase) {
  auto words = split_blanks(phrase);
  std::string out;
  for (size_t i = 0; i < words.size(); i += kWordsALine) {
    out += "  ";
    // With 24 words the second line runs from `i` = 6 to index 11 and shows the numbers 7 to 12.
    for (size_t j = i; j < std::min(words.size(), i + kWordsALine); ++j) {
      if (j != i) out += " ";
      out += fmt::format("{:>2} {:<10}", j + 1, words[j]);
    }
    out += "\n";
  }
  return out;
}

std::string words_shown(std::string_view phrase) {
  return "Your backup is encrypted with a key that only you have.\n\n"
         "Write these 24 words down and keep them somewhere safe:\n\n" +
         word_lines(phrase) +
         "\nIf you lose these words and this computer, your backup is gone.\n"
         "We don't have a copy, and we can't reset them.\n";
}

std::vector<size_t> quiz_positions() {
  // Seeded once for each thread; later quizzes on that thread carry on from the same state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::vector<size_t> all(kPhraseWords), chosen;
  std::iota(all.begin(), all.end(), 0);
  // Sampling keeps the order of `all`, so the choice comes out ascending.
  std::sample(all.begin(), all.end(), std::back_inserter(chosen), kQuizWords, generator);
  return chosen;
}

Result<Answers> ask_three_words() {
  Answers answers;
  for (size_t position : quiz_positions()) {
    std::string typed = FL_TRY(read_hidden_line(fmt::format("Word {}: ", position + 1)));
    // Positions count from 0 and answers from 1: position 6 is asked and stored as word 7.
    answers.emplace_back(position + 1, std::move(typed));
  }
  return answers;
}

Result<Answers> position_words_from(std::string_view text) {
  Answers answers;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto words = unicode::split_white_space(line);
    std::optional<uint64_t> number;
    // Anything after the second word is ignored, while a blank line has too few words and fails
    // the whole input.
    if (words.size() >= 2) number = decimal::parse_u64(words[0]);
    if (!number) return fail("expected a position and a word");
    answers.emplace_back(*number, std::string(words[1]));
  }
  return answers;
}

Result<Answers> read_position_words() {
  Bytes input = FL_TRY(platform::read_to_end(0, platform::kNoCap, "standard input"));
  return position_words_from(std::string_view(reinterpret_cast<const char*>(input.data()),
                                              input.size()));
}

std::optional<std::string> words_mismatch(std::string_view phrase, const Answers& answers) {
  auto words = split_blanks(phrase);
  std::set<uint64_t> numbers, wrong;
  for (const auto& [number, answer] : answers) {
    if (number < 1 || number > words.size()) return std::string(kWordsDontMatch);
    // A number answered twice, once right and once wrong, still counts as wrong.
    if (!same_word(answer, words[number - 1])) wrong.insert(number);
    numbers.insert(number);
  }
  if (wrong.empty()) {
    // The set counts distinct numbers: answering word 3 three times gives one, which isn't enough.
    if (numbers.size() >= kQuizWords) return std::nullopt;
    return std::string(kWordsDontMatch);
  }
  // "3", "3 and 7", "3, 7 and 19": the person looks at those on the paper.
  std::string named;
  size_t left = wrong.size();
  for (uint64_t number : wrong) {
    // For 3, 7 and 19 `left` runs 3, 2, 1, adding a comma, then "and", then nothing.
    named += std::to_string(number) + (left == 2 ? " and " : left > 2 ? ", " : "");
    --left;
  }
  return fmt::format("{} {} {} match. Check your paper and try again",
                     plural::agree(wrong.size(), "word", "words"), named,
                     plural::agree(wrong.size(), "doesn't", "don't"));
}

Result<void> confirm_words(const keys::Keys& keys, const Answers& answers,
                           const config::Home& home) {
  if (auto mismatch = words_mismatch(keys.phrase(), answers)) return fail(Error::text(*mismatch));
  FL_CHECK(config::clear_words_pending(home));
  // The settings as they are now, not as they were before the quiz, which
  // may have waited minutes while the agent saved other changes.
  FL_CHECK(config::confirm_words_setting(keys, home));
  // A running agent starts a pass at once; without one, nothing waits.
  (void)ask_briefly<records::Cmd::Run>({}, home);
  return {};
}

}  // namespace ferrolune::main
