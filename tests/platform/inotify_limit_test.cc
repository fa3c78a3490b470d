// The watch limit read from a /proc/sys of the test's making: the least of
// the two limits that read, and none when neither does.
#include "platform/inotify_limit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

TEST(InotifyWatchLimit, TheLeastOfTheLimitsThatRead) {
  struct Case {
    std::string name;
    std::optional<std::string> first;  // fs/inotify/max_user_watches
    std::optional<std::string> own;    // user/max_inotify_watches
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto put = [&](const char* file, const std::optional<std::string>& text) {
      if (!text) return;
      fs::create_directories((dir / file).parent_path());
      std::ofstream(dir / file) << *text;
    };
    put("fs/inotify/max_user_watches", c.first);
    put("user/max_inotify_watches", c.own);
    EXPECT_EQ(inotify_watch_limit(dir.path()), c.want);
  }
}

TEST(InotifyWatchLimit, ThisMachineTellsOne) {
  // Both files exist on every kernel this program runs on.
  EXPECT_TRUE(inotify_watch_limit().has_value());
}

}  // namespace
}  // namespace ferrolune::platform
