// The power-cut disk: a power-cut test proves only what the disk forgets
// forgets, so what lasts and what goes is pinned here, call by call.
#include "tests/support/power_cut_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/durable.h"
#include "platform/fd.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {
namespace {

namespace fs = std::filesystem;
using platform::disk;

// The mode counts only when the flags create the file.
int open_file(const fs::path& file, int flags) {
  return disk().open(file.c_str(), flags | O_CLOEXEC, 0600);
}
// On the power-cut disk a new file costs three steps when synced and two when not; an existing one
// costs a step less, as opening it changes nothing. A failing ASSERT returns from this helper
// only: the test that called it goes on, marked as failed.
void append(const fs::path& file, std::string_view text, bool sync) {
  platform::Fd fd(open_file(file, O_WRONLY | O_APPEND | O_CREAT));
  ASSERT_TRUE(platform::write_all(fd.get(), as_bytes(text)));
  if (sync) {
    ASSERT_TRUE(platform::sync_fd(fd.get()));
  }
}
void sync(const fs::path& folder) { ASSERT_TRUE(platform::sync_folder(folder)); }

// What the file holds, or none when it is absent.
std::optional<std::string> held(const fs::path& file) {
  // Reads past disk(), so it shows what the folder really holds and still works once the power has
  // gone.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PowerCutDisk, KeepsWhatWasSyncedAndForgetsTheRest) {
  struct Case {
    const char* name;
    bool old;  // "f" holds "old", synced, before the calls
    std::function<void(const fs::path& root)> calls;
    std::optional<std::string> dropped;  // "f" after a cut that drops unsynced tails
    std::optional<std::string> zeros;    // the same where they read as zeros
  };
  // Three bytes, as "new" and "abc" both have three; built by count, since a literal would end at
  // its first zero byte.
  const std::string zero3(3, '\0');
  auto unlink = [](const fs::path& file) { ASSERT_EQ(disk().unlink(file.c_str()), 0); };
  const std::vector<Case> cases = {
      {"file and folder synced", false,
       [](const fs::path& r) { append(r / "f", "new", true), sync(r); }, "new", "new"},
      {"folder synced, file not", false,
       [](const fs::path& r) { append(r / "f", "new", false), sync(r); }, "", zero3},
      {"file synced, folder not", false, [](const fs::path& r) { append(r / "f", "new", true); },
       std::nullopt, std::nullopt},
      {"append unsynced", true, [](const fs::path& r) { append(r / "f", "abc", false); }, "old",
       "old" + zero3},
      {"append synced", true, [](const fs::path& r) { append(r / "f", "abc", true); }, "oldabc",
       "oldabc"},
      {"replaced whole", true,
       [](const fs::path& r) {
         // The case syncs nothing itself, so "whole" under both tails shows that replace_file
         // makes both the data and the new name last.
         ASSERT_TRUE(platform::replace_file(r / "f", r / "f.tmp", 0600, [](int fd) {
           return platform::write_all(fd, as_bytes(std::string_view("whole")));
         }));
       },
       "whole", "whole"},
      {"renamed over, folder unsynced", true,
       [](const fs::path& r) {
         // The file g and its name are synced first, so that the rename is the one change left to
         // lose.
         append(r / "g", "new", true);
         sync(r);
         ASSERT_EQ(disk().rename((r / "g").c_str(), (r / "f").c_str()), 0);
       },
       "old", "old"},
      {"removed, folder unsynced", true, [&](const fs::path& r) { unlink(r / "f"); }, "old", "old"},
      {"removed, folder synced", true, [&](const fs::path& r) { unlink(r / "f"), sync(r); },
       std::nullopt, std::nullopt},
      {"in a new folder synced, its parent not", true,
       [&](const fs::path& r) {
         // Neither file may be left as f: the old one is removed for good, and the new one's move
         // is synced in d, which it left, but not in the root, where it arrived.
         unlink(r / "f");
         sync(r);
         ASSERT_EQ(disk().mkdir((r / "d").c_str(), 0700), 0);
         append(r / "d" / "f", "new", true);
         sync(r / "d");
         ASSERT_EQ(disk().rename((r / "d" / "f").c_str(), (r / "f").c_str()), 0);
         sync(r / "d");
       },
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (auto tail : {PowerCutDisk::Tail::Dropped, PowerCutDisk::Tail::Zeros}) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      // Written before the power-cut disk is made, which therefore takes it as lasting already.
      if (c.old) std::ofstream(dir / "f") << "old";
      PowerCutDisk power(dir.path(), tail);
      {
        platform::UseDisk use(power);
        c.calls(dir.path());
        // Puts the cut at the very next change, whatever the case did: after "append unsynced"
        // steps() is 1, and the mkdir below, as step 2, is refused.
        power.cut_at(power.steps() + 1);
        EXPECT_NE(disk().mkdir((dir / "late").c_str(), 0700), 0);
      }
      EXPECT_TRUE(power.power_went());
      // Only now does the folder fall back to what lasted, so held() has to come after this.
      power.cut();
      EXPECT_EQ(held(dir / "f"), tail == PowerCutDisk::Tail::Zeros ? c.zeros : c.dropped);
      EXPECT_FALSE(fs::exists(dir / "late"));
    }
  }
}

TEST(PowerCutDisk, FromTheCutOnEveryChangeFailsAndOnlyOutsideCallsGoOn) {
  TempDir dir;
  TempDir outside;
  fs::create_directory(dir / "root");
  PowerCutDisk power(dir / "root");
  platform::UseDisk use(power);
  append(dir / "root" / "f", "a", true);
  append(outside / "f", "a", true);
  ASSERT_EQ(power.steps(), 3u);  // a new file, a write, a sync; nothing outside counts
  int cuts = 0;
  // Step 4 is the write of "b" and step 5 that of "c"; opening the existing file between them
  // takes no step.
  power.cut_at(5, [&] { ++cuts; });
  append(dir / "root" / "f", "b", false);  // step 4
  platform::Fd fd(open_file(dir / "root" / "f", O_WRONLY | O_APPEND));
  auto failed = platform::write_all(fd.get(), as_bytes(std::string_view("c")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(os_code(failed.error()), EIO);
  EXPECT_EQ(os_code(platform::sync_fd(fd.get()).error()), EIO);
  EXPECT_NE(disk().unlink((dir / "root" / "f").c_str()), 0);
  // Three changes were refused, the write, the sync and the unlink, yet the callback ran once.
  EXPECT_EQ(cuts, 1);
  // "b" was never synced but is still there, since cut() was not called; "c" never reached the
  // file.
  EXPECT_EQ(held(dir / "root" / "f"), "ab");
  append(outside / "f", "b", true);
  EXPECT_EQ(held(outside / "f"), "ab");
}

}  // namespace
}  // namespace ferrolune::testing
