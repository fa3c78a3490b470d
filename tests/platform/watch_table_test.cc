// The inotify tree's flat table of watches, against a plain map doing the
// same puts and erases: every path must survive the buffer's rebuilds, and
// erased paths must give their bytes back.
#include "platform/watch_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

namespace ferrolune::platform {
namespace {

using Model = std::map<int, std::pair<std::string, bool>>;

void expect_same(const WatchTable& table, const Model& model, int most_wd) {
  ASSERT_EQ(table.size(), model.size());
  for (int wd = 0; wd <= most_wd; ++wd) {
    auto want = model.find(wd);
    std::optional<WatchTable::Watch> got = table.find(wd);
    ASSERT_EQ(got.has_value(), want != model.end()) << wd;
    if (!got) continue;
    EXPECT_EQ(got->path, want->second.first) << wd;
    EXPECT_EQ(got->root, want->second.second) << wd;
  }
}

TEST(WatchTable, KeepsEveryPathThroughPutsErasesAndRebuilds) {
  constexpr int kMostWd = 3000;
  std::mt19937 random(7);
  WatchTable table;
  Model model;
  auto path = [&](int wd) { return "/home/someone/Documents/" + std::string(random() % 120, 'a' + wd % 26) + std::to_string(wd); };
  for (int step = 0; step < 40'000; ++step) {
    const int wd = static_cast<int>(random() % kMostWd);
    switch (random() % 8) {
      case 0:
      case 1:
        table.erase(wd);
        model.erase(wd);
        break;
      case 2:
        if (step % 50 == 0) {
          // A folder moved away: every watch under one letter goes.
          const char letter = static_cast<char>('a' + wd % 26);
          std::set<int> erased;
          table.erase_if([&](const WatchTable::Watch& w) { return !w.root && w.path[24] == letter; },
                         [&](int gone) { erased.insert(gone); });
          std::set<int> want;
          std::erase_if(model, [&](const auto& entry) {
            const bool drop = !entry.second.second && entry.second.first[24] == letter;
            if (drop) want.insert(entry.first);
            return drop;
          });
          EXPECT_EQ(erased, want);
        }
        break;
      default: {
        const std::string p = path(wd);
        const bool root = wd % 100 == 0;
        table.put(wd, p, root);
        model[wd] = {p, root};
      }
    }
    if (step % 1000 == 0) expect_same(table, model, kMostWd);
  }
  expect_same(table, model, kMostWd);
}

TEST(WatchTable, ErasedPathsGiveTheirBytesBack) {
  WatchTable table;
  const std::string long_tail(200, 'x');
  for (int wd = 1; wd <= 5000; ++wd) table.put(wd, "/data/" + std::to_string(wd) + long_tail, false);
  for (int wd = 1; wd <= 5000; ++wd) {
    if (wd % 1000 != 0) table.erase(wd);
  }
  EXPECT_LT(table.text_bytes(), size_t{128} << 10);
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table.find(3000)->path, "/data/3000" + long_tail);
  // A known descriptor given a new path (a folder moved, watched again).
  table.put(3000, "/data/moved", true);
  EXPECT_EQ(table.find(3000)->path, "/data/moved");
  EXPECT_TRUE(table.find(3000)->root);
  EXPECT_EQ(table.size(), 5u);
}

}  // namespace
}  // namespace ferrolune::platform
