#include "core/utf8.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ferrolune::utf8
