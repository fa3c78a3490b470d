// The lock between processes says why it couldn't be had: a lock file that
// doesn't open and a lock another holder keeps are different answers, since
// only the first may be written around.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, SaysWhetherTheLockIsBusyOrCouldNotBeOpened) {
  testing::TempDir dir{"fl-lock"};
  const auto file = dir / "the.lock";

  auto missing = lock_file_within(dir / "no folder" / "the.lock", 50ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LockMiss::Unopened);

  // Another open of the file holds the lock, as another process would.
  Fd other(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto busy = lock_file_within(file, 50ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), LockMiss::Busy);

  other = Fd();
  auto held = lock_file_within(file, 50ms);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->ok());
}

}  // namespace
}  // namespace ferrolune::platform
