// A shown text read back: every text comes back from what the screen showed
// of it, and a backslash that starts no escape reads as no shown text.
#include "base/visible.h"

#include <gtest/gtest.h>

namespace ferrolune::visible {
namespace {

TEST(Visible, WhatIsShownReadsBackAsTheText) {
  for (std::string_view text :
       {std::string_view("plain.txt"), std::string_view("caf\xe9.txt"),
        std::string_view("a\\b"), std::string_view("tab\there\nnew\rline"),
        std::string_view("\x1b[2Jclear"), std::string_view("right\u202eleft"),
        std::string_view("\xff\xfe"), std::string_view("")}) {
    const std::string shown = escaped(text);
    EXPECT_EQ(unescaped(shown), std::string(text)) << shown;
  }
}

TEST(Visible, ABackslashThatStartsNoEscapeIsNoShownText) {
  for (std::string_view shown : {"a\\", "a\\q", "\\x4", "\\xg1", "\\u{}", "\\u{41", "\\u41",
                                 "\\u{110000}", "\\u{d800}"}) {
    EXPECT_FALSE(unescaped(shown)) << shown;
  }
  EXPECT_EQ(unescaped("\\u{41}\\x42"), "AB");
}

}  // namespace
}  // namespace ferrolune::visible
