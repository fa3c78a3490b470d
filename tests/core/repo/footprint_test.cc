/*
 * Checks how the space a state folder takes is split into named rows. The tests build a folder
 * with `make_file`, run `footprint` on it and compare names, flags and sizes with what `on_disk`
 * measures on its own. Index and Folder cache are expected first, so they are read as rows 0 and
 * 1, and later rows by position from 2 on or by name through `row`. The order of those later rows
 * comes from the directory listing, so a test either sorts them or lists the folder itself to
 * compare.
 */
#include "core/repo/footprint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/files.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

using testing::make_file;

// Space allocated, not file length: `st_blocks` counts 512-byte units whatever block size the file
// system uses. It works for folders too, and `lstat` measures a link itself rather than its
// target.
uint64_t on_disk(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// The pointer goes into `rows`, so it holds only as long as that vector does. Null means that no
// row has the name.
const Held* row(const std::vector<Held>& rows, std::string_view name) {
  for (const Held& h : rows) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

std::vector<std::string> names(const std::vector<Held>& rows) {
  std::vector<std::string> out;
  for (const Held& h : rows) out.push_back(h.name);
  return out;
}

TEST(Footprint, EmptyOrMissingFolderGivesTheTwoFixedRows) {
  TempDir dir;
  // A folder that doesn't exist must give the same two empty rows as one that does, not an error.
  for (const fs::path& folder : {dir.path(), dir / "missing"}) {
    auto rows = footprint(folder);
    ASSERT_EQ(names(rows), (std::vector<std::string>{"Index", "Folder cache"})) << folder;
    EXPECT_EQ(rows[0].bytes, 0u);
    EXPECT_EQ(rows[1].bytes, 0u);
    EXPECT_FALSE(rows[0].reclaimable);
    EXPECT_TRUE(rows[1].reclaimable);
    EXPECT_EQ(rows[1].what,
              "Encrypted folder listings, so browsing is instant. Safe to clear: it comes back as "
              "it's needed.");
  }
}

TEST(Footprint, EntriesAddToTheirRows) {
  TempDir dir;
  fs::path f = dir.path();
  uint64_t index = 0;
  // The half-written `index.bin.tmp` counts with the index, just as `known-snapshots.tmp` counts
  // with the notes below.
  for (const char* name : {"index.bin", "index.delta", "packs.bin", "segments", "index.bin.tmp"}) {
    make_file(f / name, 5000);
    index += on_disk(f / name);
  }
  make_file(f / "cache" / "00112233445566778899aabbccddeeff", 9000);
  // The folder's own blocks are part of its row, not just those of the files in it.
  uint64_t cache = on_disk(f / "cache") + on_disk(f / "cache" / "00112233445566778899aabbccddeeff");
  make_file(f / "side-0123" / "index.bin", 3000);
  make_file(f / "side-4567" / "packs.bin", 3000);
  make_file(f / "computer", 80);
  make_file(f / "known-snapshots.tmp", 80);
  make_file(f / "repo.lock", 0);
  make_file(f / "announcements" / "com.ferrolune.status", 10);
  make_file(f / "mystery", 7000);
  make_file(f / "mystery.tmp", 7000);
  // No row is expected for this one: `snapshot` is missing from the names below, and no other
  // row's sum includes it.
  make_file(f / "snapshot" / "big", 100'000);

  auto rows = footprint(f);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Index");
  EXPECT_EQ(rows[0].bytes, index);
  EXPECT_EQ(rows[1].name, "Folder cache");
  EXPECT_EQ(rows[1].bytes, cache);

  auto sorted = names(rows);
  // Only the part after the two fixed rows is sorted, so that their place at the front is still
  // checked.
  std::sort(sorted.begin() + 2, sorted.end());
  EXPECT_EQ(sorted,
            (std::vector<std::string>{"Index", "Folder cache", "Marks", "Notes",
                                      "Working copies of the index", "mystery", "mystery.tmp"}));
  EXPECT_EQ(row(rows, "Notes")->bytes,
            on_disk(f / "computer") + on_disk(f / "known-snapshots.tmp"));
  EXPECT_EQ(row(rows, "Marks")->bytes, on_disk(f / "repo.lock") + on_disk(f / "announcements") +
                                           on_disk(f / "announcements" / "com.ferrolune.status"));
  EXPECT_EQ(row(rows, "Working copies of the index")->bytes,
            on_disk(f / "side-0123") + on_disk(f / "side-0123" / "index.bin") +
                on_disk(f / "side-4567") + on_disk(f / "side-4567" / "packs.bin"));
  EXPECT_EQ(row(rows, "mystery")->what, "Ferrolune doesn't know what this is, so it's left alone.");
  EXPECT_EQ(row(rows, "mystery.tmp")->bytes, on_disk(f / "mystery.tmp"));
  for (const Held& h : rows) EXPECT_EQ(h.reclaimable, h.name == "Folder cache") << h.name;
}

// What the agent keeps has a row of its own, never the unknown one. The
// update folder holds a copy of this very version from the first good
// pass, so its row doesn't call it an earlier one.
TEST(Footprint, TheAgentsOwnEntriesHaveTheirRows) {
  struct Case {
    const char* entry;
    const char* row;
  };
  const Case cases[] = {
      {"first-backup", "Marks"},
      {"first-backup.tmp", "Marks"},
      {"unread-files", "Notes"},
      {"update/previous-version/app", "Kept version"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that the entry's row is the only one after the two fixed
    // ones, at index 2.
    TempDir dir;
    make_file(dir / c.entry, 10);
    auto rows = footprint(dir.path());
    ASSERT_EQ(rows.size(), 3u) << c.entry;
    EXPECT_EQ(rows[2].name, c.row) << c.entry;
    EXPECT_EQ(rows[2].what.find("before this one"), std::string::npos) << rows[2].what;
  }
}

TEST(Footprint, RowsAfterTheFixedOnesFollowTheListing) {
  TempDir dir;
  make_file(dir / "logs" / "ferrolune.log", 10);
  make_file(dir / "config.json", 10);
  make_file(dir / "activity" / "1", 10);
  std::vector<std::string> listed;
  // The order of a directory listing is unspecified but the same for two passes over an unchanged
  // folder, so this pass predicts the rows' order.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename();
    listed.push_back(name == "logs" ? "Logs" : name == "config.json" ? "Settings" : "Activity");
  }
  auto all = names(footprint(dir.path()));
  EXPECT_EQ(std::vector<std::string>(all.begin() + 2, all.end()), listed);
}

TEST(Footprint, CountsOnlyTheStateFolderOwnVolume) {
  TempDir dir;
  make_file(dir / "logs" / "ferrolune.log", 10);
  // Made before the first measurement, so that `before` already includes the empty folder that
  // serves as mount point.
  fs::create_directory(dir / "logs" / "mounted");
  const uint64_t before = footprint(dir.path())[2].bytes;
  auto same = testing::with_tmpfs_at(dir / "logs" / "mounted", [&] {
    make_file(dir / "logs" / "mounted" / "big", 1'000'000);
    auto rows = footprint(dir.path());
    // The size is checked first, so `rows[2]` is read only if it exists. With the mount in place
    // the million bytes must not show up. The total may be lower than `before`, as the mount hides
    // the folder under it.
    return rows.size() == 3 && rows[2].name == "Logs" && rows[2].bytes <= before;
  });
  // An empty result means that the mount couldn't be made, which is different from the check
  // inside returning false.
  if (!same) GTEST_SKIP() << "can't mount here";
  EXPECT_TRUE(*same);
}

}  // namespace
}  // namespace ferrolune::repo
