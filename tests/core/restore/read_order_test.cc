// The order a restore reads packs in: the packs read at once should fill
// different folders, since threads that add names to one folder queue for
// it; every pack is read exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "core/restore/write_files_internal.h"

namespace ferrolune::restore {
namespace {

TEST(ReadOrder, PacksReadTogetherComeFromFoldersFarApart) {
  struct Case {
    const char* what;
    std::vector<uint32_t> first_folders;  // by pack
    size_t lanes;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {"none", {}, 3, {}},
      {"fewer packs than lanes", {5, 1}, 6, {1, 0}},
      {"three packs a folder, in order",
       {0, 0, 0, 1, 1, 1, 2, 2, 2},
       3,
       {0, 3, 6, 1, 4, 7, 2, 5, 8}},
      // Numbered out of folder order, as packs written by several threads are.
      {"numbered out of order", {2, 0, 1, 0, 2, 1}, 3, {1, 2, 0, 3, 5, 4}},
      {"not a multiple of the lanes", {0, 0, 1, 1, 2, 2, 3}, 3, {0, 3, 6, 1, 4, 2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> order = read_order(c.first_folders, c.lanes);
    EXPECT_EQ(order, c.order);
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> each(c.first_folders.size());
    std::iota(each.begin(), each.end(), size_t{0});
    EXPECT_EQ(sorted, each);
  }
}

// A whole piece as a restore meets it: 50 folders of 1,000 files, about
// two packs a folder; every run of packs read at once fills as many
// folders as packs.
TEST(ReadOrder, AWholePieceKeepsThePacksReadAtOnceInDifferentFolders) {
  std::vector<uint32_t> first_folders;
  for (uint32_t folder = 0; folder < 50; ++folder) {
    first_folders.insert(first_folders.end(), {folder, folder});
  }
  constexpr size_t kAtOnce = 3;
  std::vector<size_t> order = read_order(first_folders, 2 * kAtOnce);
  for (size_t at = 0; at + kAtOnce <= order.size(); ++at) {
    std::set<uint32_t> folders;
    for (size_t i = at; i < at + kAtOnce; ++i) folders.insert(first_folders[order[i]]);
    EXPECT_EQ(folders.size(), kAtOnce) << "packs " << at << " to " << at + kAtOnce - 1;
  }
}

}  // namespace
}  // namespace ferrolune::restore
