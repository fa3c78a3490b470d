// The 24 words after set-up: showing them, the quiz that makes a person type
// three of them back, the app's answers, and the check that marks the words
// confirmed so that backing up may start. `init` and `confirm-words` ask
// the quiz, `words` shows them again.
//
// An answer list pairs a word number (1 for the first word) with what was
// typed for it. The check passes when at least three different numbers were
// answered and every answer is its word, letter case of A to Z aside and
// white space around it trimmed. A failed check changes nothing on disk.
//
// Main thread only (the quiz asks at the terminal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/state/state_folder.h"

namespace ferrolune::main {

using Answers = std::vector<std::pair<uint64_t, std::string>>;

inline constexpr std::string_view kWordsDontMatch =
    "those words don't match. Check your paper and try again";
inline constexpr std::string_view kConfirmed = "That's them. Backing up can start.\n";

// The phrase six words a line, numbered: "  " and items " 1 word      " joined
// by single blanks.
std::string word_lines(std::string_view phrase);

// The texts shown with new words, ending before the quiz.
std::string words_shown(std::string_view phrase);

// Three different word numbers, ascending, each asked with echo off.
Result<Answers> ask_three_words();
// Three different positions out of 24, ascending, from 0.
std::vector<size_t> quiz_positions();

// "position word" lines from all of standard input.
Result<Answers> read_position_words();
Result<Answers> position_words_from(std::string_view text);

// Why the answers don't prove the words of `phrase`, for the person: the
// numbers of the words answered wrong ("word 7 doesn't match. …", "words 3
// and 7 don't match. …"), or kWordsDontMatch where an answer names no word
// of the phrase or fewer than three different words were answered. None when
// they prove it.
std::optional<std::string> words_mismatch(std::string_view phrase, const Answers& answers);

// Checks, then clears the pending note, marks the words confirmed in
// config.json as it is at that moment (only that member changes) and asks a
// running agent to start a pass.
Result<void> confirm_words(const keys::Keys& keys, const Answers& answers,
                           const config::Home& home = config::real_home());

}  // namespace ferrolune::main
