// The first character of a sentence made upper case, as a person reads it.
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrolune::unicode {
namespace {

TEST(Capitalise, FirstCharacterInFullUpperCase) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"", ""},
      {"its permissions", "Its permissions"},
      {"Already", "Already"},
      {"\xc3\x9f is sharp", "SS is sharp"},        // ß
      {"\xef\xac\x81le", "FIle"},                  // ﬁ
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // été: only the first changes
      {"\xe1\xbe\xb3x", "\xce\x91\xce\x99x"},      // ᾳ to ΑΙ
      {"\xe1\xba\x9e", "\xe1\xba\x9e"},            // ẞ is upper case already
      {"1 file", "1 file"},
      {"\xff rest", "\xff rest"},  // not UTF-8: left alone
  };
  for (const Case& c : cases) EXPECT_EQ(capitalise(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace ferrolune::unicode
