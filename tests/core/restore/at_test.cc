/*
 * Checks which texts At::from_str reads as a snapshot number with an optional id prefix, and that
 * the refused ones share one message quoting the text.
 */
#include "core/restore/at.h"

#include <gtest/gtest.h>

namespace ferrolune::restore {
namespace {

TEST(At, ReadsNumbersAndIdPrefixes) {
  const std::pair<const char*, At> accepted[] = {
      {"12", {12, std::nullopt}},
      {"+12", {12, std::nullopt}},
      {"0", {0, std::nullopt}},
      {"18446744073709551615", {UINT64_MAX, std::nullopt}},
      {"7/b7", {7, "b7"}},
      {"12/AB", {12, "AB"}},  // kept as typed
  };
  for (const auto& [text, at] : accepted) {
    auto r = At::from_str(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, at) << text;
  }
  // 18446744073709551616 is one more than UINT64_MAX and must fail, not wrap to 0. Blanks aren't
  // trimmed, and a slash needs hex digits after it.
  for (const char* text : {"12/", "/ab", "-1", "12/xy", "12/ab/cd", "", "+", "++1", " 1",
                           "18446744073709551616", "latest", "1 "}) {
    auto r = At::from_str(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(),
              std::string(text) + " isn't a snapshot. `ferrolune snapshots` lists them");
  }
}

}  // namespace
}  // namespace ferrolune::restore
