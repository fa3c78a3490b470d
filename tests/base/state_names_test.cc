#include "base/state_names.h"

#include <gtest/gtest.h>

#include <set>
#include <span>

namespace ferrolune::names {
namespace {

// Each entry of the state folder has one owner: a name claimed twice would
// have two modules writing one file, and the footprint would count it once.
TEST(StateNames, NoNameIsClaimedTwice) {
  std::set<std::string_view> seen;
  auto claim = [&](std::string_view name) {
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_FALSE(is_side_folder(name)) << name;
    EXPECT_EQ(replaced_by(name), name) << name << " looks like a temporary";
  };
  for (auto group : {std::span<const std::string_view>(kIndexFiles),
                     std::span<const std::string_view>(kMarks),
                     std::span<const std::string_view>(kNotes)}) {
    for (std::string_view name : group) claim(name);
  }
  for (std::string_view name : {kCache, kSettings, kSettingsLock, kHeldSegments, kLogs, kActivity,
                                kUpdate, kPreviousVersion, kClones, kSnapshot}) {
    claim(name);
  }
  claim(kAnnouncements);
  EXPECT_EQ(temporary_for(kIndexTable), kIndexTableTemp);
  EXPECT_EQ(replaced_by(kIndexTableTemp), kIndexTable);
}

}  // namespace
}  // namespace ferrolune::names
