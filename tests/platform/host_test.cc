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

TEST(Host, NameWithoutItsLocalSuffixes) {
  // The settings and the front end both name this computer through here:
  // one rule, so that a snapshot's host is the one the settings hold.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Studio.local", "Studio"},
      {"a.local.local", "a"},
      {"local", "local"},
      {".local", ""},
      {"box.localdomain", "box.localdomain"},
      {std::string("box\0junk", 8), "box"},
      {"caf\xc3\xa9\xff", "caf\xc3\xa9\xef\xbf\xbd"},
      {std::string(256, 'h'), std::string(256, 'h')},
      {std::nullopt, "this-mac"},
  };
  for (const auto& [raw, name] : cases) EXPECT_EQ(host_name_from(raw), name) << raw.value_or("none");
  EXPECT_FALSE(host_name().ends_with(".local"));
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
