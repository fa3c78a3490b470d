/*
 * Runs the sync calls on real files in a temporary folder, then on targets that must fail, where
 * the error has to keep the errno and name the path.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/error_kinds.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

TEST(Durable, SyncsFilesAndFolders) {
  testing::TempDir dir;
  std::ofstream(dir / "f") << "data";
  EXPECT_TRUE(sync_file(dir / "f"));
  EXPECT_TRUE(sync_folder(dir.path()));
}

TEST(Durable, FailuresKeepErrnoAndSayWhat) {
  testing::TempDir dir;
  auto missing = sync_file(dir / "missing");
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().find<OsError>(), nullptr);
  EXPECT_EQ(os_code(missing.error()), ENOENT);
  EXPECT_NE(missing.error().message().find("missing"), std::string::npos);

  std::ofstream(dir / "file") << "x";
  // A regular file exists and could be opened, so only a check for a folder gives ENOTDIR.
  auto not_folder = sync_folder(dir / "file");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(os_code(not_folder.error()), ENOTDIR);

  // No open file ever has descriptor -1.
  EXPECT_EQ(os_code(sync_fd(-1).error()), EBADF);
}

}  // namespace
}  // namespace ferrolune::platform
