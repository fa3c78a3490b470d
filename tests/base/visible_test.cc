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

// A long path keeps its start and its end, cut between characters: 39 of
// them, the mark, then 60, whatever bytes each takes.
TEST(Visible, ALongPathKeepsItsStartAndItsEnd) {
  auto times = [](std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string mark(kMiddleMark);
  struct Case {
    const char* what;
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"at the cap", "/" + times("a", 99), "/" + times("a", 99)},
      {"one past the cap", "/" + times("a", 39) + "b" + times("c", 60),
       "/" + times("a", 38) + mark + times("c", 60)},
      {"4,096 bytes and a name", times("/deep", 820) + "/letter.txt",
       times("/deep", 7) + "/dee" + mark + "deep" + times("/deep", 9) + "/letter.txt"},
      {"two bytes a character", times("\xc3\xa9", 150), times("\xc3\xa9", 39) + mark + times("\xc3\xa9", 60)},
      {"four bytes a character", times("\xf0\x9f\x93\x81", 101),
       times("\xf0\x9f\x93\x81", 39) + mark + times("\xf0\x9f\x93\x81", 60)},
      {"bytes that aren't UTF-8", times("\xff", 39) + "\xc3\xa9" + times("\xfe", 100),
       times("\xff", 39) + mark + times("\xfe", 60)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_path(c.path), c.shown) << c.what;
  }
  EXPECT_EQ(short_path("/abcdef", 5), "/" + mark + "def");
}

// Each time a text names the path it is shortened; a text without it, or a
// short path, stays as it is.
TEST(Visible, ATextNamesALongPathShortened) {
  const std::string path = "/home/" + std::string(200, 'x') + "/letter.txt";
  const std::string shown = short_path(path);
  EXPECT_EQ(with_short_path("couldn't read: open " + path + ": File name too long; " + path, path),
            "couldn't read: open " + shown + ": File name too long; " + shown);
  EXPECT_EQ(with_short_path("it's locked", path), "it's locked");
  EXPECT_EQ(with_short_path("open /a: denied", "/a"), "open /a: denied");
  EXPECT_EQ(with_short_path("anything", ""), "anything");
}

}  // namespace
}  // namespace ferrolune::visible
