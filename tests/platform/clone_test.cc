// Clones of busy files on real file systems: where blocks can be shared the
// clone is the file's content and goes when dropped; where they cannot, the
// clone fails cleanly and leaves nothing behind.
#include "platform/clone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/fd.h"
#include "tests/platform/consistent_support.h"
#include "tests/support/fs_image.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::consistent {
namespace {
namespace fs = std::filesystem;
using testing::slurp;

TEST(Clone, OnEachFileSystem) {
  struct Case {
    std::string type;
    std::optional<int> refused;  // the errno where the file system can't clone
  } cases[] = {{"btrfs", std::nullopt}, {"xfs", std::nullopt}, {"ext4", EOPNOTSUPP}};
  std::string unmounted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testing::TempDir dir;
    fs::path mount = dir / "mnt";
    auto answer = testing::with_image_at(c.type, mount, [&] {
      fs::path state = mount / "state";
      fs::create_directories(state / "clones");
      std::string content(300'000, 'x');
      content += "the end";
      std::ofstream(mount / "busy.db", std::ios::binary) << content;
      platform::Fd fd(::open((mount / "busy.db").c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.ok());
      auto clone = clone_open(fd.get(), state);
      if (c.refused) {
        ASSERT_FALSE(clone);
        EXPECT_EQ(os_code(clone.error()), *c.refused);
        EXPECT_TRUE(fs::is_empty(state / "clones"));
        return;
      }
      ASSERT_TRUE(clone) << clone.error().full();
      fs::path path = clone->path();
      EXPECT_EQ(path.parent_path(), state / "clones");
      EXPECT_EQ(path.filename().string().size(), 32u);
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      std::ofstream(mount / "busy.db", std::ios::binary | std::ios::app) << "written later";
      EXPECT_EQ(slurp(path), content);
      { Clone gone = std::move(*clone); }
      EXPECT_FALSE(fs::exists(path));
    });
    if (!answer) {
      unmounted += " " + c.type;
      continue;
    }
    EXPECT_TRUE(*answer);
  }
  if (!unmounted.empty()) GTEST_SKIP() << "can't mount these images here:" << unmounted;
}

}  // namespace
}  // namespace ferrolune::consistent
