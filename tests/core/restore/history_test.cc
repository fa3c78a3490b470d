// Which snapshots are this computer's, the node at a path, and the version
// chains of one path with how long each version stays.
#include "core/restore/history.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/restore/saved_tree.h"

namespace ferrolune::history {
namespace {
using restore::testing::SavedBackup;
namespace fs = std::filesystem;

class History : public SavedBackup {
 protected:
  // A root at `root` holding `nodes`, in a snapshot of its own.
  repo::Snapshot at(const std::string& root, std::vector<tree::Node> nodes,
                    std::optional<std::string> volume = std::nullopt) {
    return save_roots({{root, put_tree(std::move(nodes)), std::move(volume)}});
  }
  Result<FileHistory> history(const std::vector<repo::Snapshot>& list, std::string_view path) {
    return file_history(*repo, list, kept, 2'000'000'000, path);
  }
  // Until when each snapshot stays, by id; absent ones stay for good.
  std::map<std::string, uint64_t> purge;
  KeptUntil kept = [this](const std::vector<repo::Snapshot>&, uint64_t) { return purge; };
};

TEST_F(History, OwnSnapshotsAndOtherComputers) {
  const std::string bob(32, 'b'), cat(32, 'c');
  repo::Snapshot b1 = save_roots({}, bob, "bob");
  repo::Snapshot c1 = save_roots({}, cat, "cat");
  repo::Snapshot b2 = save_roots({}, bob, "bob");
  std::vector<repo::Snapshot> all{b1, c1, b2};
  // No snapshot of this computer: the computer of the newest one.
  EXPECT_EQ(own_snapshots(*repo, all), (std::vector<repo::Snapshot>{b1, b2}));
  EXPECT_TRUE(own_snapshots(*repo, {}).empty());

  repo::Snapshot mine = save_roots({});
  all.push_back(mine);
  std::vector<repo::Snapshot> own = own_snapshots(*repo, all);
  EXPECT_EQ(own, (std::vector<repo::Snapshot>{mine}));
  EXPECT_EQ(other_computers(all, own),
            (std::vector<OtherComputer>{{"bob", std::to_string(b2.seq)}, {"cat", std::to_string(c1.seq)}}));
}

TEST_F(History, NodeAtAPath) {
  tree::Node file = file_node("f", "x");
  Id16 inner = put_tree({file});
  repo::Root root{"/r", put_tree({{.name = "d", .kind = tree::Folder{inner, 1}, .mode = 040755, .xattrs = {}}, file}),
                  std::nullopt};
  EXPECT_EQ(node_at(*repo, root, "d/f").value(), file);
  EXPECT_EQ(node_at(*repo, root, "f").value(), file);
  EXPECT_EQ(node_at(*repo, root, "").value(), std::nullopt);       // the root has no node
  EXPECT_EQ(node_at(*repo, root, "f/x").value(), std::nullopt);    // a file is no folder
  EXPECT_EQ(node_at(*repo, root, "d/none").value(), std::nullopt);
  EXPECT_FALSE(node_at(*repo, {"/r", Id16{7}, std::nullopt}, "f"));  // a tree that won't load
  EXPECT_EQ(below_root("/", "/a/b"), "a/b");
  EXPECT_EQ(below_root("/a/", "/a/b"), "b");
  EXPECT_EQ(below_root("/a", "/ab"), std::nullopt);
  EXPECT_EQ(below_root("/a/b", "/a"), std::nullopt);
  EXPECT_EQ(below_root("/a", "/a/"), "");
  // Doubled slashes name the same folders.
  EXPECT_EQ(below_root("/a", "//a/b"), "b");
  EXPECT_EQ(below_root("/a//b", "/a/b//c"), "c");
  EXPECT_EQ(below_root("/a", "a/b"), std::nullopt);
}

TEST_F(History, VersionChainsAndTheirPurgeTimes) {
  tree::Node v1 = file_node("f", "one", 10);
  tree::Node v2 = file_node("f", "two", 20);
  std::vector<repo::Snapshot> list;
  for (const tree::Node* n : {&v1, &v1, &v1, &v2}) list.push_back(at("/r", {*n}));
  purge[list[0].id] = 5000;
  purge[list[1].id] = 7000;
  purge[list[2].id] = 6000;
  FileHistory h = history(list, "/r/f").value();
  ASSERT_EQ(h.versions.size(), 2u);
  EXPECT_EQ(h.versions[0], (Version{list[2].seq, list[0].time_unix, list[2].time_unix, 3, 10, false, 7000}));
  EXPECT_EQ(h.versions[1], (Version{list[3].seq, list[3].time_unix, list[3].time_unix, 3, 20, true, std::nullopt}));
  EXPECT_FALSE(h.deleted || h.left || h.away);
  EXPECT_EQ(h.purge_on, std::nullopt);

  // One snapshot of the version kept for good: the version stays for good.
  purge.erase(list[1].id);
  EXPECT_EQ(history(list, "/r/f")->versions[0].purge_on, std::nullopt);

  // A folder in the file's place: a version of its own, marked as a folder.
  tree::Node folder{.name = "f", .kind = tree::Folder{put_tree({v1}), 0}, .mode = 040755,
                    .size = 3, .mtime = 20, .xattrs = {}};
  std::vector<repo::Snapshot> replaced{at("/r", {v1}), at("/r", {folder})};
  FileHistory h2 = history(replaced, "/r/f").value();
  ASSERT_EQ(h2.versions.size(), 2u);
  EXPECT_FALSE(h2.versions[0].dir);
  EXPECT_TRUE(h2.versions[1].dir && h2.versions[1].current);

  // Gone for one snapshot and back unchanged: a new version.
  std::vector<repo::Snapshot> gap{at("/r", {v1}), at("/r", {}), at("/r", {v1})};
  EXPECT_EQ(history(gap, "/r/f")->versions.size(), 2u);
  // A root itself has no versions.
  EXPECT_TRUE(history(gap, "/r")->versions.empty());
}

TEST_F(History, OneChainPerDriveMergedBySeq) {
  tree::Node a = file_node("f", "a", 1);
  tree::Node b = file_node("f", "b", 2);
  std::vector<repo::Snapshot> list{at("/Data", {a}, "v1"), at("/Data", {b}, "v2"),
                                   at("/Data", {a}, "v1"), at("/Data", {b}, "v2")};
  FileHistory h = history(list, "/Data/f").value();
  ASSERT_EQ(h.versions.size(), 4u);  // each drive's chain breaks where the other drive was saved
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(h.versions[i].seq, list[i].seq);
  EXPECT_TRUE(h.versions[3].current);
}

TEST_F(History, GonePathsAreDeletedLeftOrAway) {
  const fs::path here = dir / "here";
  fs::create_directories(here);
  std::ofstream(here / "still") << "x";
  tree::Node still = file_node("still", "x", 1);
  tree::Node gone = file_node("gone", "y", 1);
  const std::string root = here.string();
  std::vector<repo::Snapshot> list{at(root, {still, gone}), at(root, {})};
  purge[list[0].id] = 9000;

  FileHistory left = history(list, root + "/still").value();
  EXPECT_TRUE(left.left);
  EXPECT_FALSE(left.deleted || left.away);
  EXPECT_EQ(left.purge_on, 9000u);
  FileHistory deleted = history(list, root + "/gone").value();
  EXPECT_TRUE(deleted.deleted);
  EXPECT_FALSE(deleted.left || deleted.away);

  const std::string unplugged = (dir / "unplugged").string();
  std::vector<repo::Snapshot> drive{at(unplugged, {gone}, "vol"), at(unplugged, {}, "vol")};
  FileHistory away = history(drive, unplugged + "/gone").value();
  EXPECT_TRUE(away.away);
  EXPECT_FALSE(away.deleted || away.left);
  EXPECT_TRUE(drive_away(drive, unplugged + "/gone"));
  EXPECT_FALSE(drive_away(list, root + "/gone"));  // no drive there
}

}  // namespace
}  // namespace ferrolune::history
