// A restored symbolic link carries its own modification time, not the
// restore's, the same as files and folders do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "tests/e2e/computer.h"

namespace ferrolune::testing {
namespace {

// Uses lstat because stat would follow the link, giving the target's time for `near` and failing
// for `dangling`. If lstat fails, the zeroed struct makes this return 0.
int64_t link_mtime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

TEST_F(Computer, RestoredLinksKeepTheirOwnTimes) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  const fs::path docs = home() / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "target.txt") << "pointed at";
  fs::create_symlink("target.txt", docs / "near");
  fs::create_symlink("/no/such/place", docs / "dangling");
  // Access and modification time, both in 2017, so a link stamped at restore time can't match by
  // chance.
  const timespec old_times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  for (const char* name : {"near", "dangling"}) {
    // Without AT_SYMLINK_NOFOLLOW this would date target.txt instead of `near`, and fail on
    // `dangling`.
    ASSERT_EQ(::utimensat(AT_FDCWD, (docs / name).c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
  }
  give_home_to(*user_);
  Terminal pass(*user_, {"backup-now"});
  ASSERT_EQ(pass.finish(), 0) << pass.screen();

  const fs::path out = home() / "Restored";
  Terminal t(*user_, {"restore", docs.string(), "--to", out.string()});
  ASSERT_EQ(t.finish(), 0) << t.screen();
  for (const char* name : {"near", "dangling"}) {
    auto restored = find_below(out, name);
    ASSERT_TRUE(restored) << t.screen();
    // The time alone wouldn't show this: a regular file with the right time would pass the next
    // check.
    EXPECT_TRUE(fs::is_symlink(*restored)) << *restored;
    EXPECT_EQ(link_mtime(*restored), 1'500'000'000) << name;
  }
}

}  // namespace
}  // namespace ferrolune::testing
