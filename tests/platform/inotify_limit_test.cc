// The watch and instance limits read from a /proc/sys of the test's making:
// for each, the least of its two limits that read, and none when neither
// does.
#include "platform/inotify_limit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

TEST(InotifyLimits, TheLeastOfTheLimitsThatRead) {
  struct Case {
    std::string name;
    std::optional<std::string> first;  // the sysctl, fs/inotify/...
    std::optional<std::string> own;    // the namespace's, user/...
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"the namespace's lower", "65536\n", "30\n", 30},
      {"the first namespace's lower", "8192\n", "2147483647\n", 8192},
      {"only the sysctl", "65536\n", std::nullopt, 65536},
      {"only the namespace's", std::nullopt, "1000\n", 1000},
      {"one that doesn't read as a number", "lots\n", "500\n", 500},
      {"a negative one", "-1\n", "700\n", 700},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"neither reads", "\n", "x\n", std::nullopt},
  };
  // Each limit from its own two files, with the other's files at odds.
  struct Limit {
    const char* first;
    const char* own;
    std::optional<uint64_t> (*read)(const fs::path&);
  };
  const Limit limits[] = {
      {"fs/inotify/max_user_watches", "user/max_inotify_watches", inotify_watch_limit},
      {"fs/inotify/max_user_instances", "user/max_inotify_instances", inotify_instance_limit},
  };
  for (const Limit& limit : limits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(limit.first) + ": " + c.name);
      testing::TempDir dir;
      auto put = [&](const char* file, const std::optional<std::string>& text) {
        if (!text) return;
        fs::create_directories((dir / file).parent_path());
        std::ofstream(dir / file) << *text;
      };
      put(limit.first, c.first);
      put(limit.own, c.own);
      const Limit& other = &limit == &limits[0] ? limits[1] : limits[0];
      put(other.first, "3\n");
      put(other.own, "4\n");
      EXPECT_EQ(limit.read(dir.path()), c.want);
    }
  }
}

TEST(InotifyLimits, ThisMachineTellsOne) {
  // The files exist on every kernel this program runs on.
  EXPECT_TRUE(inotify_watch_limit().has_value());
  EXPECT_TRUE(inotify_instance_limit().has_value());
}

}  // namespace
}  // namespace ferrolune::platform
