#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolune::utf8 {
namespace {

TEST(Utf8, Lossy) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"plain ascii", "plain ascii"},
           Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
           Case{"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
           Case{"\xC3", "\xEF\xBF\xBD"},                            // cut short at the end
           Case{"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                // one mark for the whole stub
           Case{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
           Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
           Case{"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
           Case{"\x80" "a", "\xEF\xBF\xBD" "a"},
       }) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
  }
}

TEST(Utf8, Valid) {
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("abc \xc3\xa9 \xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(valid("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(valid("\xe0\x80\x80"));      // overlong
  EXPECT_FALSE(valid("\xed\xbf\xbf"));      // surrogate
  EXPECT_FALSE(valid("\x80"));
  EXPECT_FALSE(valid("\xe2\x82"));          // cut short
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes, text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"a\xFF\xFE" "b", "a" + r + r + "b"},
      {"\xC3", r},                       // cut short at the end
      {"\xE2\x82", r},                   // one replacement for the whole prefix
      {"\xE2\x82" "a", r + "a"},
      {"\xC0\xAF", r + r},               // overlong: never valid
      {"\xED\xA0\x80", r + r + r},       // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80", r},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace ferrolune::utf8
