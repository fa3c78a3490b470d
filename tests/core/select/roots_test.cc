// The roots of a pass from real folders, and with real mounts in a mount
// namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <fstream>

#include "core/select/roots.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::roots {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

Candidates sources(Paths paths) {
  Candidates c;
  c.sources = std::move(paths);
  return c;
}

class Roots : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"home/alice/Documents", "home/shared", "drive", "work/backup"}) {
      fs::create_directories(dir / f);
    }
    std::ofstream(dir / "home/alice/notes.txt") << "x";
    fs::create_directory_symlink(dir / "home/alice", dir / "alias");
  }
  fs::path at(const char* p) const { return dir / p; }
  testing::TempDir dir;
};

TEST_F(Roots, EachFolderOnceAndNoneInsideAnother) {
  struct Case {
    const char* name;
    Paths sources;
    Paths roots;
  } cases[] = {
      {"a folder and one inside it give the first",
       {{at("home/alice"), at("home/alice/Documents")}},
       {at("home/alice")}},
      {"the inner one first still gives the outer",
       {{at("home/alice/Documents"), at("home/alice")}},
       {at("home/alice")}},
      {"a folder that does not exist stays",
       {{at("gone"), at("home/shared")}},
       {at("gone"), at("home/shared")}},
      {"a link to a folder already taken adds nothing",
       {{at("home/alice"), at("alias")}},
       {at("home/alice")}},
      {"a trailing separator names the same folder",
       {{at("home/alice"), at("home/alice/")}},
       {at("home/alice")}},
      {"neighbours with a common prefix are not inside each other",
       {{at("home/alice"), at("home/alice2")}},
       {at("home/alice"), at("home/alice2")}},
      // Both spellings of a missing folder resolve to one place: the first
      // stays rather than neither.
      {"two spellings of one missing folder give the first",
       {{at("alias/gone"), at("home/alice/gone")}},
       {at("alias/gone")}},
      {"a missing folder under a link lies inside the link's target",
       {{at("home/alice"), at("alias/gone")}},
       {at("home/alice")}},
  };
  for (const Case& c : cases) EXPECT_EQ(from_sources(sources(c.sources)), c.roots) << c.name;
}

TEST_F(Roots, PlacesDrivesAndIncludedFoldersJoinAfterTheSources) {
  Candidates c;
  c.sources = {at("home/alice")};
  c.places = {at("home/shared"), at("work")};
  c.local_store = at("work/backup");  // the store's own volume is no place to back up
  c.chosen_drives = {at("drive"), at("home/alice")};
  c.included = {at("home/alice/notes.txt"), at("nowhere"), at("home/alice/Documents"),
                at("included")};
  fs::create_directories(at("included"));
  c.on_disk = [](fs::path p) { return p; };
  EXPECT_EQ(with_places(c),
            (Paths{at("home/alice"), at("home/shared"), at("drive"), at("included")}));

  // Only the sources and the included folders.
  EXPECT_EQ(from_sources(c), (Paths{at("home/alice"), at("included")}));
}

TEST_F(Roots, IncludedFoldersAreWrittenAsOnDisk) {
  Candidates c;
  c.included = {at("home/shared")};
  c.on_disk = [&](fs::path) { return at("drive"); };
  EXPECT_EQ(from_sources(c), Paths{at("drive")});
}

TEST(Inside, OnlyRealAncestryCounts) {
  EXPECT_TRUE(inside("/home/alice/Documents", "/home/alice"));
  EXPECT_TRUE(inside("/home/alice", "/"));
  EXPECT_FALSE(inside("/home/alice", "/home/alice"));
  EXPECT_FALSE(inside("/home/alice/", "/home/alice"));
  EXPECT_FALSE(inside("/home/alice", "/home/alice/Documents"));
  EXPECT_FALSE(inside("/home/alicia", "/home/alice"));
  EXPECT_EQ(plain("/System/Volumes/Data/home"), fs::path("/System/Volumes/Data/home"));
}

// The checks below run in a child with mounts of its own; what failed is
// written to stderr, since only a yes or no comes back.
bool expect_roots(const char* what, const Paths& from, const Paths& wanted) {
  Paths got = from_sources(sources(from));
  if (got == wanted) return true;
  std::fprintf(stderr, "%s: got", what);
  for (const fs::path& p : got) std::fprintf(stderr, " %s", p.c_str());
  std::fprintf(stderr, "\n");
  return false;
}

bool bind(const fs::path& from, const fs::path& to) {
  fs::create_directories(from);
  fs::create_directories(to);
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Folders on another device than the folder above them (mount points and
// bind mounts) are no reason to take everything else on their device for
// being inside them: each folder the user chose keeps a root.
TEST(RootsWithMounts, BindMountsAndVolumeRootsDropNothingTheyDoNotHold) {
  testing::TempDir dir;
  const fs::path volume = dir / "volume";
  fs::create_directories(volume);
  auto answer = testing::with_tmpfs_at(volume, [&] {
    if (!bind(volume / "one", dir / "b1") || !bind(volume / "two", dir / "b2")) return false;
    fs::create_directories(volume / "three");
    bool ok = true;
    // b1 shows volume/one, a volume root on the tmpfs; volume/three lies on
    // the same device but outside it.
    ok &= expect_roots("bind and a folder beside it", {dir / "b1", volume / "three"},
                       {dir / "b1", volume / "three"});
    // Two bind mounts of different folders of one device.
    ok &= expect_roots("two bind mounts", {dir / "b1", dir / "b2"}, {dir / "b1", dir / "b2"});
    // A bind mount and the folder it shows are one folder: the first stays.
    ok &= expect_roots("bind and its source", {volume / "one", dir / "b1"}, {volume / "one"});
    ok &= expect_roots("source and its bind", {dir / "b1", volume / "one"}, {dir / "b1"});
    // A folder inside a mount point is inside it.
    ok &= expect_roots("mount point and a folder in it", {volume, volume / "three"}, {volume});
    // A mount point inside a root is inside that root.
    ok &= expect_roots("root above a mount point", {dir.path(), volume}, {dir.path()});
    return ok;
  });
  if (!answer) GTEST_SKIP() << "this machine does not let tests mount";
  EXPECT_TRUE(*answer);
}

}  // namespace
}  // namespace ferrolune::roots
