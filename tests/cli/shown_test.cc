#include "cli/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrolune::cli {
namespace {

TEST(Shown, TypedTextReachesTheTerminalVisibleAndCut) {
  struct Case {
    const char* name;
    // A std::string because one row has a NUL inside, where a C string would end.
    std::string typed;
    std::string shown;
  };
  const std::string longest(kShownLength, 'a');
  const Case cases[] = {
      {"plain", "backup-now", "backup-now"},
      {"empty", "", ""},
      {"printable_non_ascii", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"escape_sequence", "\x1b[2J\x1b]0;owned\x07", "\\u{1b}[2J\\u{1b}]0;owned\\u{7}"},
      {"common_controls", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"nul_and_del", std::string("a\0b\x7f", 4), "a\\u{0}b\\u{7f}"},
      {"c1_control_csi", "\xc2\x9b" "31m", "\\u{9b}31m"},
      {"bidi_override", "abc\xe2\x80\xae" "fdp.exe", "abc\\u{202e}fdp.exe"},
      {"zero_width_and_line_separator", "a\xe2\x80\x8b" "b\xe2\x80\xa8", "a\\u{200b}b\\u{2028}"},
      {"backslash_is_escaped_too", "\\u{1b}", "\\\\u{1b}"},
      {"invalid_byte", "a\xff" "b", "a\\xffb"},
      {"truncated_sequence", "\xe2\x82", "\\xe2\\x82"},
      {"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"exactly_the_length", longest, longest},
      {"one_past_the_length", longest + "b", longest + "..."},
      {"escapes_count_as_one_each", std::string(kShownLength + 1, '\x1b'),
       [] {
         std::string s;
         // Each ESC counts once towards the limit but prints as six characters, so the expected
         // text is 6 * kShownLength characters plus the dots.
         for (size_t i = 0; i < kShownLength; ++i) s += "\\u{1b}";
         return s + "...";
       }()},
      {"a_cut_never_splits_a_character", std::string(kShownLength - 1, 'a') + "\xc3\xa9\xc3\xa9",
       std::string(kShownLength - 1, 'a') + "\xc3\xa9..."},
      {"huge", std::string(128 * 1024, 'x'), std::string(kShownLength, 'x') + "..."},
  };
  // A mismatch doesn't stop the loop, so the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(shown(c.typed), c.shown) << c.name;
}

}  // namespace
}  // namespace ferrolune::cli
