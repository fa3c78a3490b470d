#include "base/locked.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrolune {
namespace {

TEST(Locked, UpdateHandsBackWhatTheFunctionReturns) {
  Locked<std::vector<int>> list(std::vector<int>{1});
  const size_t size = list.update([](std::vector<int>& v) {
    v.push_back(2);
    return v.size();
  });
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(list.read([](const std::vector<int>& v) { return v.back(); }), 2);
  list.set({7});
  EXPECT_EQ(list.copy(), std::vector<int>{7});
}

// A caller that must not block, such as one that already holds another lock
// it would otherwise have to wait under, is told "not now" and never waits.
TEST(Locked, TryUpdateMissesWhileAnotherThreadHoldsTheValue) {
  Locked<std::string> text;
  std::optional<bool> tried;
  text.update([&](std::string& held) {
    held = "held";
    std::thread([&] { tried = text.try_update([](std::string&) { return true; }); }).join();
  });
  EXPECT_FALSE(tried.has_value());

  std::optional<std::string> ran = text.try_update([](std::string& held) {
    held += " then changed";
    return held;
  });
  EXPECT_EQ(ran, "held then changed");
  EXPECT_EQ(text.copy(), "held then changed");
}

}  // namespace
}  // namespace ferrolune
