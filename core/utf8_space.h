// Unicode white space in UTF-8 text: trimming it off and splitting at it.
//
// White space is the Unicode White_Space set (tab to carriage return, the
// blank, U+0085, the no-break and other spaces, the line and paragraph
// separators). Bytes that are not valid UTF-8 count as text, never as space.
// Pure functions; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace ferrolune::utf8 {

bool is_space(char32_t c);

// The text without its leading and trailing white space.
std::string_view trim_space(std::string_view text);

// The words of the text, split at runs of white space; no empty words.
std::vector<std::string_view> split_space(std::string_view text);

}  // namespace ferrolune::utf8
