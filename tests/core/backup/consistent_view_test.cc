// The consistent view over a scripted snapshot tool: the marker through a
// take and a release, a tool too slow for the wait, mapping paths and the
// busy-file test.
#include "core/backup/consistent_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/error_kinds.h"
#include "tests/platform/consistent_support.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::consistent {
namespace {
namespace fs = std::filesystem;
using testing::eventually;
using testing::slurp;
using testing::FakeSnapshotTool;
using testing::TempDir;

using testing::kNow;

// The whole content of the marker file, untrimmed, or nothing if the file can't be opened. A
// marker that exists but is empty therefore still differs from one that was removed.
std::optional<std::string> marker(const fs::path& state) {
  std::ifstream in(state / "snapshot-held", std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scripted volume has its top at /srv/data and device number 7. The tests below rely on both:
// the view reports 7 as its device, and only paths under that top with that number are mapped.
struct Fixture : testing::FakeSetup {
  Fixture() : FakeSetup(kNow, Volume{"/srv/data", 7}) {}
};

// Follows the marker through one full cycle. After the take it holds just the snapshot's date, and
// while it is there a second take is refused; after the release it is gone and a new take is
// possible.
TEST(View, TakeHoldsTheDateAndReleaseDeletesOnce) {
  Fixture f;
  f.tool->answer(Made{"2026-12-12-101010", {}});
  EXPECT_TRUE(can_take(f.dir.path(), f.tools()));
  auto view = View::take(f.dir.path(), f.tools());
  ASSERT_TRUE(view) << view.error().full();
  EXPECT_EQ(marker(f.dir.path()), "2026-12-12-101010");
  EXPECT_FALSE(can_take(f.dir.path(), f.tools()));
  EXPECT_EQ((*view)->device(), 7u);

  // A second owner keeps the View alive past view->reset(), so its destructor runs only at
  // other.reset(), long after the explicit releases.
  std::shared_ptr<View> other = *view;
  (*view)->release();
  (*view)->release();
  view->reset();
  other.reset();  // the last holder's drop releases nothing more
  // The whole list is compared, not just its last entry: two releases and a destructor must add up
  // to a single deletion.
  EXPECT_EQ(f.tool->removed(), std::vector<std::string>{"2026-12-12-101010"});
  EXPECT_EQ(marker(f.dir.path()), std::nullopt);
  EXPECT_TRUE(can_take(f.dir.path(), f.tools()));
}

TEST(View, DroppingTheLastHolderReleases) {
  Fixture f;
  f.tool->answer(Made{"2026-12-12-101010", {}});
  {
    // The Result holds the only reference, so the end of this block destroys the View. No
    // release() is called, which leaves the destructor to delete the snapshot and the marker.
    auto view = View::take(f.dir.path(), f.tools());
    ASSERT_TRUE(view);
  }
  EXPECT_EQ(f.tool->removed().size(), 1u);
  EXPECT_EQ(marker(f.dir.path()), std::nullopt);
}

// A request can fail in two ways: the tool ran but gave no date, or it never ran. The first puts
// the tool's own words, trimmed of surrounding blanks and the newline, after a fixed opening. The
// second passes the error on, and message() shows its outer context, not the cause beneath.
TEST(View, ARequestWithoutASnapshotRemovesTheMarker) {
  struct Case {
    std::string name;
    Result<Made> answer;
    std::string message;
  } cases[] = {
      {"the tool complained", Made{{}, "  ERROR: not enough space\n"},
       "Linux wouldn't make a local snapshot: ERROR: not enough space"},
      {"the tool did not run", fail(Error::text("no such program").context("running btrfs")), "running btrfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.tool->answer(c.answer);
    auto view = View::take(f.dir.path(), f.tools());
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message(), c.message);
    EXPECT_EQ(marker(f.dir.path()), std::nullopt);
  }
}

TEST(View, NothingIsRequestedWithoutAMarkerOrAVolume) {
  Fixture f;
  // The marker can't be written in a folder that doesn't exist, and the request count stays at 0.
  // This pins the order, marker first and request second, so that a crash in between can't leave a
  // snapshot nothing points to.
  auto missing = View::take(f.dir / "no such folder", f.tools());
  ASSERT_FALSE(missing);
  EXPECT_EQ(os_code(missing.error()), ENOENT);
  EXPECT_EQ(f.tool->requests(), 0);

  // A tool that finds no volume for the folder: the take must fail before it requests anything,
  // and must leave no marker behind.
  auto elsewhere = std::make_shared<FakeSnapshotTool>(std::nullopt);
  auto tools = testing::fake_tools(elsewhere, f.clock, f.sleeper);
  EXPECT_FALSE(can_take(f.dir.path(), tools));
  EXPECT_FALSE(View::take(f.dir.path(), tools));
  EXPECT_EQ(elsewhere->requests(), 0);
  EXPECT_EQ(marker(f.dir.path()), std::nullopt);
}

// A tool slower than the wait costs the pass its view, not its time; the
// request's own thread cleans up when the tool ends.
TEST(View, ATooSlowToolCleansUpAfterItself) {
  struct Case {
    std::string name;
    Made late;
    bool deleted;
  } cases[] = {
      {"a snapshot came late", Made{"2026-12-12-101010", {}}, true},
      {"nothing came", Made{{}, "failed"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The tool answers only once the test lets it go, however slowly this
    // machine runs the wait.
    f.tool->answer_when_let_go(c.late);
    auto started = std::chrono::steady_clock::now();
    // The request has to run on another thread here, because the tool answers only after let_go(),
    // which this thread reaches once the 20 ms wait has given up.
    auto view = View::take_within(f.dir.path(), std::chrono::milliseconds(20), f.tools(true));
    ASSERT_FALSE(view);
    EXPECT_TRUE(view.error().has<TooSlow>());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
    // No date is known yet, so the marker holds the time of the request instead. It must outlive
    // the failed take: it blocks another take while the tool may still produce a snapshot.
    EXPECT_EQ(marker(f.dir.path()), fmt::format("taking {}", kNow));
    EXPECT_FALSE(can_take(f.dir.path(), f.tools()));
    f.tool->let_go();
    // The marker's removal is taken as the end of the cleaning up, so the checks after it read the
    // tool's state without waiting. Removing the marker before the snapshot would make them race.
    ASSERT_TRUE(eventually([&] { return !marker(f.dir.path()); }));
    EXPECT_EQ(f.tool->removed().size(), c.deleted ? 1u : 0u);
    EXPECT_FALSE(f.tool->present());
  }
}

TEST(View, MapsPathsOnItsVolumeIntoTheSnapshot) {
  TempDir dir;
  fs::path state = dir / "state";
  // Built directly and without a date, since mapping needs only the state folder and the volume.
  // The rows also cover spelling: in "/srv/data//Users/me/" the doubled and the trailing slash
  // both vanish.
  View view(state, std::nullopt, Volume{"/srv/data", 7}, {});
  // With "/" as the top, what remains must still be made relative: joining an absolute path to the
  // mount with operator/ would drop the mount and give the live file back.
  View whole(state, std::nullopt, Volume{"/", 9}, {});
  fs::path mount = state / "snapshot";
  struct Case {
    const View* view;
    fs::path live;
    dev_t device;
    std::optional<fs::path> mapped;
  } cases[] = {
      {&view, "/srv/data/Users/me/notes.db", 7, mount / "Users/me/notes.db"},
      {&view, "/srv/data//Users/me/", 7, mount / "Users/me"},
      {&view, "/srv/data", 7, mount},
      {&view, "/srv/data/x", 8, std::nullopt},          // another device
      {&view, "srv/data/x", 7, std::nullopt},           // relative
      {&view, "/nowhere/srv/data/x", 7, std::nullopt},  // not below the top
      {&whole, "/", 9, mount},
      {&whole, "/home/me/disk.img", 9, mount / "home/me/disk.img"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.view->map(c.live, c.device), c.mapped) << c.live;
}

TEST(View, MapsAPathSpeltThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "real" / "docs");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::path top = fs::canonical(dir / "real");
  View view(dir / "state", std::nullopt, Volume{top, 7}, {});
  // The volume's top is canonical while the live path goes through the link, so comparing the text
  // alone would find no match. The file a.db doesn't exist, so resolving the path must cope with a
  // missing last part.
  EXPECT_EQ(view.map(dir / "link" / "docs" / "a.db", 7), dir / "state" / "snapshot" / "docs" / "a.db");
}

TEST(View, AReleasedViewMapsNothing) {
  Fixture f;
  f.tool->answer(Made{"2026-12-12-101010", {}});
  auto view = View::take(f.dir.path(), f.tools());
  ASSERT_TRUE(view);
  EXPECT_TRUE((*view)->map("/srv/data/a", 7));
  (*view)->release();
  // The same path mapped a moment ago. Once the snapshot is released, a mapped path would lead to
  // nothing, so callers must get no path.
  EXPECT_FALSE((*view)->map("/srv/data/a", 7));
}

// Three separate rules. Names in the set match exactly, side-file endings match by case (a.db-WAL
// doesn't count), and image extensions match in either case. Only the last part of a path is
// looked at, and it needs a real extension: ".img" and "vmdk" have none.
TEST(LooksBusy, DatabaseSideFilesDiskImagesAndBusyNames) {
  std::unordered_set<std::string> busy = {"Index.db"};
  struct Case {
    std::string_view name;
    bool busy;
  } cases[] = {
      {"Index.db", true},         {"Other.db", false},       {"Mail.sqlite-wal", true},
      {"x-shm", true},            {"a.db-journal", true},    {"a.db-WAL", false},
      {"Disk.VMDK", true},        {"vm.qcow2", true},        {"/Users/me/Win.vhdx", true},
      {"a.b.SparseImage", true},  {".img", false},           {"vmdk", false},
      {"folder.img/x.txt", false}, {"a.img.txt", false},     {"..", false},
      {"name.\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_busy(c.name, busy), c.busy) << c.name;
}

}  // namespace
}  // namespace ferrolune::consistent
