#include "base/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolune::lines {
namespace {

TEST(Lines, SplitAtLineFeedsDroppingOneCarriageReturn) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},              // the last line needs no line end
      {"a\r\nb\r\n", {"a", "b"}},        // edited where lines end with "\r\n"
      {"a\r\nb", {"a", "b"}},
      {"a\r\nb\r", {"a", "b"}},          // a last "\r\n" cut short reads the same
      {"\n", {""}},
      {"\r\n", {""}},
      {"\r", {""}},
      {"a\n\nb\n", {"a", "", "b"}},      // an empty line inside is kept
      {"a\n\n", {"a", ""}},              // nothing after the last line end
      {"a\r\r\n", {"a\r"}},              // only one "\r" is a line end's
      {"a\rb\n", {"a\rb"}},              // a lone "\r" ends no line
      {"\ra\n", {"\ra"}},
      {" a \n\tb\n", {" a ", "\tb"}},    // no other white space is touched
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.lines) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace ferrolune::lines
