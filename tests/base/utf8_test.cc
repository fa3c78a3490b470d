/*
 * Pins how UTF-8 is checked, repaired and written. The lossy tests feed broken bytes and count the
 * replacement marks that come back, while the valid test asks only for a yes or no on similar
 * input. The append tests go the other way, from code points to bytes, and the last one runs what
 * append wrote through sequence, so that writer and checker can't drift apart.
 */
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
  // Literals such as "\xFF" "b" are split because a hex escape takes every hex digit after it, and
  // b is one. The number of marks follows how far a sequence could still be valid: E2 82 is a good
  // start and gets one mark, but A0 can't follow ED, so ED A0 80 gets three.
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
  // F4 8F BF BF is U+10FFFF, the last code point, so this sits right below the refused F4 90 80
  // 80.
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

TEST(Utf8, AppendWritesEachLengthAndReplacesNonCharacters) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  // The values sit on both sides of each change of length: 0x7F takes one byte and 0x80 two, 0x7FF
  // two and 0x800 three, 0xFFFF three and 0x10000 four. The zero case gives its length, since a
  // view made from the bare literal would stop at the NUL and be empty.
  for (const Case& c : {
           Case{0x0, std::string_view("\0", 1)},
           Case{0x7F, "\x7F"},
           Case{0x80, "\xC2\x80"},
           Case{0xE9, "\xC3\xA9"},
           Case{0x7FF, "\xDF\xBF"},
           Case{0x800, "\xE0\xA0\x80"},
           Case{0x20AC, "\xE2\x82\xAC"},
           Case{0xD7FF, "\xED\x9F\xBF"},
           Case{0xE000, "\xEE\x80\x80"},
           Case{0xFFFF, "\xEF\xBF\xBF"},
           Case{0x10000, "\xF0\x90\x80\x80"},
           Case{0x1F600, "\xF0\x9F\x98\x80"},
           Case{0x10FFFF, "\xF4\x8F\xBF\xBF"},
           Case{0xD800, kReplacement},    // surrogates name no character
           Case{0xDFFF, kReplacement},
           Case{0x110000, kReplacement},  // past the last code point
           Case{0xFFFFFFFF, kReplacement},
       }) {
    // Starting from "x" shows that append adds to the string and keeps what it held.
    std::string out = "x";
    append(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<uint32_t>(c.code_point);
  }
}

TEST(Utf8, AppendAgreesWithTheChecker) {
  // Every code point's bytes are one well-formed sequence of the length its
  // range calls for.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates get kReplacement, so they have no encoding of their own to measure.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string out;
    append(out, c);
    size_t want = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // ASSERT ends the loop at the first bad code point, where EXPECT could report over a million.
    ASSERT_EQ(sequence(reinterpret_cast<const unsigned char*>(out.data()), out.size()), want)
        << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(out.size(), want);
  }
}

}  // namespace
}  // namespace ferrolune::utf8
