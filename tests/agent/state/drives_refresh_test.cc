// Drives plugged in and out as the agent sees them: a chosen drive that
// comes back is recorded, saved, announced and handed to the worker;
// taking it out is noticed; a new name is saved without waking the worker;
// drives nobody chose, the backup's own drive and everything while only
// the sources are backed up are left alone.
#include "agent/state/drives_refresh.h"

#include <gtest/gtest.h>

#include "tests/agent/state/agent_fixture.h"
#include "tests/platform/computer.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using ferrolune::testing::kUsbDisk;

class DrivesRefresh : public testing::AgentFixture {
 protected:
  DrivesRefresh() {
    pc.add({"8:17", std::string(kUsbDisk) + "sdb/sdb1", "drive-a", false, false});
    pc.add({"8:33", std::string(kUsbDisk) + "sdc/sdc1", "drive-b", false, false});
    photos = pc.mount({"media/alice/Photos", "8:17", "/dev/sdb1"});
    pc.mount({"media/alice/Other", "8:33", "/dev/sdc1"});
    state->drives.update([](DrivesGroup& d) { d.choices = {{"drive-a", true}, {"drive-b", false}}; });
  }

  void refresh() { refresh_drives(*state, pc.system()); }
  std::vector<drives::Record> records() { return state->drives.copy().state.records; }
  std::vector<drives::Record> saved() {
    return drives::Drives::load(state->state_folder(), repo->keys()).records;
  }
  std::vector<fs::path> back() { return state->drives_back.copy(); }
  bool poked() {
    MutexLock lock(state->poke.mutex);
    return std::exchange(state->poke.poked, false);
  }

  ferrolune::testing::Computer pc;
  fs::path photos;
};

TEST_F(DrivesRefresh, AChosenDriveComesAndGoes) {
  refresh();
  ASSERT_EQ(records().size(), 1u);  // the drive nobody chose is not recorded
  EXPECT_EQ(records()[0].id, "drive-a");
  EXPECT_TRUE(records()[0].here);
  EXPECT_EQ(saved(), records());
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(back(), std::vector<fs::path>{photos});
  EXPECT_TRUE(poked());

  refresh();  // nothing changed
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(back().size(), 1u);
  EXPECT_FALSE(poked());

  pc.unmount(photos);
  refresh();
  EXPECT_FALSE(records()[0].here);
  EXPECT_EQ(saved(), records());
  EXPECT_EQ(posts(), 2u);
  EXPECT_FALSE(poked());

  photos = pc.mount({"media/alice/Photos", "8:17", "/dev/sdb1"});
  refresh();
  EXPECT_TRUE(records()[0].here);
  EXPECT_EQ(posts(), 3u);
  EXPECT_EQ(back(), (std::vector<fs::path>{photos, photos}));
  EXPECT_TRUE(poked());

  // Renamed while plugged in: saved and announced, but nothing for the
  // worker.
  pc.unmount(photos);
  fs::path renamed = pc.mount({"media/alice/Pictures", "8:17", "/dev/sdb1"});
  refresh();
  EXPECT_EQ(records()[0].name, "Pictures");
  EXPECT_EQ(saved(), records());
  EXPECT_EQ(posts(), 4u);
  EXPECT_EQ(back().size(), 2u);
  EXPECT_FALSE(poked());
}

TEST_F(DrivesRefresh, DrivesLeftAlone) {
  struct Case {
    const char* what;
    bool only_sources;
    std::optional<fs::path> store_folder;
  };
  const Case cases[] = {
      {"only the sources are backed up", true, std::nullopt},
      {"the backup lives on the drive", false, photos / "Ferrolune Backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state->drives.update([&](DrivesGroup& d) {
      d.only_sources = c.only_sources;
      d.store_folder = c.store_folder;
    });
    refresh();
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(posts(), 0u);
    EXPECT_TRUE(back().empty());
    EXPECT_FALSE(poked());
  }
}

}  // namespace
}  // namespace ferrolune::daemon
