#include <sys/stat.h>
#include <unistd.h>

#include "tests/core/backup/pass_fixture.h"

namespace ferrolune::backup::testing {
namespace {

using Pass = PassFixture;

TEST_F(Pass, FirstPassStoresEveryFileAndARerunLetsItStand) {
  write("a.txt", "alpha");
  write("deep/er/b.bin", std::string(3'000'000, 'x') + "tail");
  write("empty.txt", "");
  fs::create_directories(src / "hollow");
  fs::create_symlink("a.txt", src / "link");
  write(std::string("bad\xff\xfe name"), "not utf-8 name");

  repo::Snapshot first = pass(config()).value();
  EXPECT_EQ(first.seq, 1u);
  ASSERT_EQ(first.roots.size(), 1u);
  EXPECT_EQ(first.roots[0].path, src.string());
  EXPECT_EQ(stored(first.roots[0].tree), on_disk(src));
  EXPECT_EQ(first.stats.files, 4u);

  repo::Snapshot again = pass(config()).value();
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(Progress::read(progress->files_read), 0u);
  EXPECT_EQ(Progress::read(progress->bytes_new), 0u);
  EXPECT_EQ(repo->snapshots(false).value().size(), 1u);

  BackupConfig fresh = config();
  fresh.fresh = true;
  repo::Snapshot forced = pass(fresh).value();
  EXPECT_NE(forced.id, first.id);
  EXPECT_EQ(forced.seq, 2u);
  EXPECT_EQ(forced.roots, first.roots);
}

TEST_F(Pass, AChangedFileIsTheOnlyOneRead) {
  for (int i = 0; i < 20; ++i) {
    write("d" + std::to_string(i % 4) + "/f" + std::to_string(i), std::to_string(i));
  }
  repo::Snapshot first = pass(config()).value();
  write("d1/f1", "changed and longer");
  BackupConfig c = config();
  c.fresh = true;
  repo::Snapshot second = pass(c).value();
  EXPECT_EQ(Progress::read(progress->files_read), 1u);
  EXPECT_EQ(Progress::read(progress->files_unchanged), 19u);
  EXPECT_NE(second.roots[0].tree, first.roots[0].tree);
  EXPECT_EQ(stored(second.roots[0].tree), on_disk(src));
}

TEST_F(Pass, TreeIdsDoNotDependOnTheNumberOfWorkers) {
  for (int i = 0; i < 200; ++i) {
    write("d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i),
          std::string(size_t(i) * 37, char('a' + i % 26)));
  }
  std::vector<Id16> trees;
  for (uint64_t threads : {1, 8, 8, 1}) {
    BackupConfig c = config(threads);
    c.fresh = true;
    trees.push_back(pass(c).value().roots[0].tree);
  }
  for (const Id16& t : trees) EXPECT_EQ(t, trees[0]);
}

TEST_F(Pass, APackLostFromStorageIsStoredAgainByTheNextFullPass) {
  write("one", std::string(5000, 'q'));
  repo::Snapshot first = pass(config()).value();
  const std::vector<store::ObjectInfo> packs = repo->list_packs().value();
  for (const store::ObjectInfo& p : packs) {
    ASSERT_TRUE(store->remove(p.key));
  }
  BackupConfig c = config();
  c.fresh = true;
  repo::Snapshot second = pass(c).value();
  EXPECT_EQ(second.roots[0].tree, first.roots[0].tree);
  EXPECT_FALSE(repo->list_packs().value().empty());
  EXPECT_EQ(stored(second.roots[0].tree), on_disk(src));
}

TEST_F(Pass, SourcesThatCannotBeWalked) {
  write("a", "a");
  repo::Snapshot first = pass(config()).value();
  // A path with ".." is refused and noted; nothing else walked means the
  // previous backup stands.
  BackupConfig c = config();
  c.sources = {src / ".." / "src"};
  Result<repo::Snapshot> none = pass(c);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "none of the folders to back up are there, so nothing was saved and the last "
            "backup stands");
  ASSERT_EQ(progress->unreadable_list.copy().size(), 1u);
  // "." components are fine, and the root keeps the path as written.
  c.sources = {src / "."};
  c.fresh = true;
  repo::Snapshot dotted = pass(c).value();
  EXPECT_EQ(dotted.roots[0].tree, first.roots[0].tree);
  EXPECT_EQ(dotted.roots[0].path, (src / ".").string());
}

TEST_F(Pass, AnUploaderFailureFailsThePassAndKeepsWhatReachedStorage) {
  write("big", std::string(3'000'000, 'b'));
  write("other", std::string(2'000'000, 'o'));
  // The trees' pack goes last and is refused; the file data got there.
  store->answer(ferrolune::testing::Op::Put, 403, "packs/meta/");
  Result<repo::Snapshot> failed = pass(config());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().has<store::Refused>()) << failed.error().full();
  EXPECT_TRUE(repo->snapshots(false).value().empty());
  EXPECT_FALSE(plain->list("index/").value().empty());

  store->clear();
  repo::Snapshot s = pass(config()).value();
  EXPECT_EQ(s.seq, 1u);
  // Only the trees were stored again.
  EXPECT_LT(Progress::read(progress->bytes_new), 10'000u);
  EXPECT_EQ(stored(s.roots[0].tree), on_disk(src));
}

// With its unsettled note unwritten (a full disk, a power cut), a snapshot
// storage refused is still no success.
TEST_F(Pass, ASnapshotStorageRefusedFailsThePassWhenItsNoteCouldNotBeWritten) {
  write("a", "a");
  fs::create_directory(dir / "state" / "unsettled-snapshot.tmp");  // the note can't be written
  store->answer(ferrolune::testing::Op::Put, 403, "snapshots/");
  Result<repo::Snapshot> failed = pass(config());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().has<store::Refused>()) << failed.error().full();
  EXPECT_TRUE(repo->snapshots(false).value().empty());
}

TEST_F(Pass, StorageThatIsBehindStopsThePassBeforeAnythingIsUploaded) {
  write("a", "a");
  repo::Snapshot first = pass(config()).value();
  ASSERT_TRUE(store->remove(repo::snapshot_key(first.id)));
  write("b", "new bytes");
  const size_t packs = repo->list_packs().value().size();
  Result<repo::Snapshot> r = pass(config());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full().find("It may have been rolled back, so nothing was backed up"),
            std::string::npos);
  EXPECT_EQ(repo->list_packs().value().size(), packs);
}

}  // namespace
}  // namespace ferrolune::backup::testing
