#include "core/backup/surroundings.h"

#include <gtest/gtest.h>

namespace ferrolune::surroundings {
namespace {

TEST(Surroundings, ProtectedFolderAccessIsGranted) { EXPECT_EQ(full_disk_access(), true); }

TEST(Surroundings, PathUpdatesReachTheHandlerOnceItIsSet) {
  // The handler outlives the test, so it writes into statics.
  static std::vector<std::array<bool, 3>> seen;
  static int other = 0;
  sys::path_updated({true, false, false});  // before the handler: ignored
  sys::set_on_path([](bool s, bool e, bool c) { seen.push_back({s, e, c}); });
  sys::set_on_path([](bool, bool, bool) { ++other; });  // the first handler stays
  sys::path_updated({true, true, false});
  sys::path_updated({false, false, false});
  EXPECT_EQ(seen, (std::vector<std::array<bool, 3>>{{true, true, false}, {false, false, false}}));
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace ferrolune::surroundings
