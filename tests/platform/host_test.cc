#include "platform/host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

TEST(Host, IdIsTheTrimmedFirstLine) {
  testing::TempDir dir;
  std::ofstream(dir / "id") << "  0123abcd\t\nsecond\n";
  EXPECT_EQ(host_id(dir / "id").value(), "0123abcd");
  std::ofstream(dir / "empty") << "\n";
  EXPECT_FALSE(host_id(dir / "empty"));
  EXPECT_FALSE(host_id(dir / "missing"));
}

TEST(Host, RealBootSessionAndUptime) {
  auto boot = boot_session_id();
  ASSERT_TRUE(boot) << boot.error().full();
  EXPECT_EQ(boot->size(), 36u);  // a UUID
  EXPECT_EQ(boot_session_id().value(), *boot);
  auto up = uptime();
  ASSERT_TRUE(up);
  EXPECT_GT(up->count(), 0);
}

}  // namespace
}  // namespace ferrolune::platform
