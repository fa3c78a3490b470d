// The modes of a local backup folder: one that set-up makes is its user's
// alone, everything in it included; one the person made open keeps its modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/computer.h"

namespace ferrolune::testing {
namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class BackupModes : public Computer {
 protected:
  void back_up_once() {
    std::ofstream(home() / "letter.txt") << "private";
    give_home_to(*user_);
    Terminal t(*user_, {"backup-now"});
    ASSERT_EQ(t.finish(), 0) << t.screen();
  }
};

TEST_F(BackupModes, AFolderSetUpMakesIsPrivateThroughout) {
  const fs::path folder = home() / "Backups/ferrolune";
  ASSERT_EQ(init_local(folder).size(), 24u) << last_screen_;
  back_up_once();
  EXPECT_EQ(mode_of(home() / "Backups"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    const bool dir = e.is_directory();
    files += !dir;
    EXPECT_EQ(mode_of(e.path()), dir ? 0700u : 0600u) << e.path();
  }
  EXPECT_GT(files, 2u);
}

TEST_F(BackupModes, AFolderThePersonMadeKeepsItsModes) {
  const fs::path folder = home() / "Shared backup";
  fs::create_directories(folder);
  fs::permissions(folder, static_cast<fs::perms>(0755));
  give_home_to(*user_);
  ASSERT_EQ(init_local(folder).size(), 24u) << last_screen_;
  back_up_once();
  EXPECT_EQ(mode_of(folder), 0755u);
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    EXPECT_NE(mode_of(e.path()) & 0044, 0u) << e.path();  // still readable by the others
  }
}

}  // namespace
}  // namespace ferrolune::testing
