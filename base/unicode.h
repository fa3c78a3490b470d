// Unicode-aware handling of text: white space in the Unicode sense and
// lower-casing, for texts people type or paste (recovery words, keys), and
// the upper-casing of a sentence's first character.
//
// Bytes that are not valid UTF-8 count as ordinary characters: they are kept
// as they are and never taken for white space. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrolune::unicode {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Letters: the Unicode Alphabetic property as the general categories give
// it (every letter category, letter numbers such as Roman numerals) and the
// enclosed Latin letters. The combining marks the property also counts
// (vowel signs and the like) are left out: in real text they follow a
// letter, so a text that holds one holds a letter anyway.
bool is_alphabetic(char32_t c);

// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The runs of `text` between white space; never an empty one.
std::vector<std::string_view> split_white_space(std::string_view text);

// Every character mapped to its lower-case form.
std::string to_lower(std::string_view text);

// `text` with its first character in upper case (which may be several
// characters, as "ß" gives "SS") and the rest unchanged, for a sentence
// that starts with a text from elsewhere.
std::string capitalise(std::string_view text);

}  // namespace ferrolune::unicode
