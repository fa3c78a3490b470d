#include "core/utf8_space.h"

#include <gtest/gtest.h>

namespace ferrolune::utf8 {
namespace {

TEST(Utf8Space, SplitsAndTrimsAtUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> words;
    std::string_view trimmed;
  };
  for (const Case& c : {
           Case{"", {}, ""},
           Case{" \t\r\n\v\f", {}, ""},
           Case{"a", {"a"}, "a"},
           Case{"  a  b\tc ", {"a", "b", "c"}, "a  b\tc"},
           // No-break space, ideographic space, line separator, U+0085.
           Case{"\xC2\xA0" "a\xE3\x80\x80" "b\xE2\x80\xA8\xC2\x85", {"a", "b"},
                "a\xE3\x80\x80" "b"},
           // Non-space characters and invalid bytes stay inside words.
           Case{"caf\xC3\xA9 \xFF\xC2", {"caf\xC3\xA9", "\xFF\xC2"}, "caf\xC3\xA9 \xFF\xC2"},
           // Zero-width space is not white space.
           Case{"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}, "a\xE2\x80\x8B" "b"},
       }) {
    EXPECT_EQ(split_space(c.text), c.words) << c.text;
    EXPECT_EQ(trim_space(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace ferrolune::utf8
