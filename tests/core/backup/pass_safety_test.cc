// A pass when something goes from under it: a drive unplugged mid-walk, a
// lease that lapses, a snapshot that won't save. Each must end with nothing
// acknowledged lost: the last backup stands, or the new one is whole.
#include <atomic>

#include "tests/core/backup/pass_fixture.h"

namespace ferrolune::backup::testing {
namespace {

using ferrolune::testing::Op;

struct PassSafety : PassFixture {
  // The source as an external drive, a volume of its own, walked before a
  // folder of the computer's own disk.
  BackupConfig on_drive() const {
    BackupConfig c = config();
    c.sources = {src, home};
    c.volumes = {volumes::Volume{"2f1c-drive", "src", src}};
    return c;
  }
  void write_home(const std::string& name, std::string_view bytes) {
    fs::create_directories(home);
    std::ofstream(home / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  // Once the walk has begun, the next storage call finds `act` done first,
  // once.
  void mid_walk(std::function<void()> act) {
    store->before_call([this, act = std::move(act), done = std::make_shared<std::atomic<bool>>()](
                           Op, std::string_view) {
      if (progress && Progress::read(progress->folders) > 0 && !done->exchange(true)) act();
    });
  }
  bool noted(const Locked<std::vector<PathNote>>& list, const PathNote& note) {
    const std::vector<PathNote> all = list.copy();
    return std::find(all.begin(), all.end(), note) != all.end();
  }

  fs::path home = dir / "home-folder";
};

TEST_F(PassSafety, ADriveUnpluggedMidWalkKeepsWhatWasSavedOfIt) {
  write("photos/a.jpg", "first photo");
  write("notes.txt", "unchanged");
  write("draft.txt", "version one");
  write_home("todo.txt", "one");
  const repo::Snapshot first = pass(on_drive()).value();
  ASSERT_EQ(first.roots.size(), 2u);
  ASSERT_EQ(first.roots[0].volume, "2f1c-drive");
  const std::map<std::string, std::string> before = stored(first.roots[0].tree);

  // A changed file must be read; the drive goes before it is. Its mount
  // point goes with it, as when it is unmounted. The walk's first storage
  // call is the read of the drive's earlier tree, once it is not cached.
  write("draft.txt", "version two, never read");
  write_home("todo.txt", "two");
  repo->trim_cache({});
  mid_walk([&] { fs::rename(src, dir / "elsewhere"); });
  const repo::Snapshot second = pass(on_drive()).value();

  // The pass saves what it read elsewhere, and the drive as it was.
  EXPECT_EQ(second.seq, 2u);
  ASSERT_EQ(second.roots.size(), 2u);
  EXPECT_EQ(second.roots[0], first.roots[0]);
  EXPECT_EQ(stored(second.roots[0].tree), before);
  EXPECT_EQ(stored(second.roots[1].tree), on_disk(home));
  EXPECT_TRUE(noted(progress->problems,
                    {src.string(), "this drive went away during the backup, so what was saved "
                                   "of it before stays"}));
}

}  // namespace
}  // namespace ferrolune::backup::testing
