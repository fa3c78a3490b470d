#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/random.h"
#include "base/state_names.h"
#include "base/sync_point.h"
#include "core/repo/unsaved_packs.h"
#include "platform/folders.h"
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
  // The folders of its path, which its tree doesn't hold, the folder last.
  struct stat st {};
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  const fs::path parts = src.relative_path();
  ASSERT_EQ(first.roots[0].folders.size(),
            static_cast<size_t>(std::distance(parts.begin(), parts.end())));
  EXPECT_EQ(first.roots[0].folders.back(),
            (repo::PathFolder{st.st_mode, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec}));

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
  ASSERT_EQ(forced.roots.size(), 1u);
  EXPECT_EQ(forced.roots[0].tree, first.roots[0].tree);
}

// The calling thread's priority (its nice value).
int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// The nice values of the threads that run a parallel loop long enough for
// every thread of the shared pool to take part.
std::set<int> pool_nices() {
  std::mutex mutex;
  std::set<int> nices;
  tbb::parallel_for(0, 512, [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    nices.insert(own_nice());
  });
  return nices;
}

// The walk gives way to the person's own work by lowering the priority of
// the threads it runs on, which an ordinary process can't raise again; the
// shared pool's threads, which go on to serve the restores a person waits
// on, must come out of a pass as they went in.
TEST_F(Pass, TheWalkGivesWayOnThreadsOfItsOwnAndLeavesThePoolAsItWas) {
  for (int i = 0; i < 400; ++i) write("d" + std::to_string(i % 20) + "/f" + std::to_string(i), "x");
  const int normal = own_nice();
  ASSERT_EQ(pool_nices(), std::set<int>{normal});
  std::mutex mutex;
  std::set<int> walking;
  SyncPoints points;
  points.on("walk.entry", [&] {
    std::lock_guard lock(mutex);
    walking.insert(own_nice());
  });
  ASSERT_TRUE(pass(config(8)));
  if (kSyncPointsCompiledIn && normal < 10) {
    EXPECT_EQ(walking, std::set<int>{10});
  }
  EXPECT_EQ(pool_nices(), std::set<int>{normal});
}

// Nothing in the walk is meant to throw; should something, the exception
// reaches the pass's caller with the pass's own threads ended, instead of
// ending the process.
TEST_F(Pass, AnExceptionFromTheWalkReachesTheCaller) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  write("a", "alpha");
  SyncPoints points;
  points.on("walk.entry", [] { throw std::runtime_error("thrown in the walk"); });
  EXPECT_THROW((void)pass(config()), std::runtime_error);
}

// A report of the running pass shows the bytes of a large file moving while
// it is read, yet the snapshot counts each file's bytes once, when its
// entry is settled.
TEST_F(Pass, AFileBeingReadCountsAsFarAsItIsReadAndOnceWhenSettled) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  constexpr uint64_t kSize = 20'000'000;  // several reads
  write("big.bin", std::string(kSize, 'x'));
  Progress running;
  SyncPoints points;
  points.hold("chunking.read");
  std::optional<Result<repo::Snapshot>> done;
  std::thread pass_thread([&] { done.emplace(run(*repo, config(), control, running)); });
  ASSERT_TRUE(points.wait_until_reached("chunking.read"));
  const Counts mid = running.counts();
  EXPECT_EQ(mid.bytes_seen, 0u);
  EXPECT_GT(mid.bytes_reading, 0u);
  EXPECT_LT(mid.bytes_reading, kSize);
  EXPECT_EQ(mid.bytes_reading, mid.bytes_read);
  points.release("chunking.read");
  pass_thread.join();
  ASSERT_TRUE(done && *done) << (done ? done->error().full() : "");
  const Counts end = running.counts();
  EXPECT_EQ(end.bytes_reading, 0u);
  EXPECT_EQ(end.bytes_seen, kSize);
  EXPECT_EQ((*done)->stats.bytes, kSize);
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
  // The trees' pack goes last and is refused; the file data got there. One
  // uploader, so that the refusal cannot come before the data's put starts.
  store->answer(ferrolune::testing::Op::Put, 403, "packs/meta/");
  BackupConfig one_uploader = config();
  one_uploader.uploaders = 1;
  Result<repo::Snapshot> failed = pass(one_uploader);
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

TEST_F(Pass, AfterAFullDriveTheNextPassStoresOnlyWhatDidNotGetThere) {
  constexpr size_t kFile = 1'000'000;
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) {
    Bytes noise(kFile);
    random::fill(noise);
    write("f" + std::to_string(i), std::string(noise.begin(), noise.end()));
  }
  BackupConfig c = config();
  c.hot_pack_size = kFile;
  c.uploaders = 1;
  auto stored_hot = [&] {
    uint64_t bytes = 0;
    const std::vector<store::ObjectInfo> listed = plain->list("packs/hot/").value();
    for (const store::ObjectInfo& o : listed) bytes += o.size;
    return bytes;
  };
  const fs::path held = dir / "state" / names::kHeldSegments;

  // The lease and two packs get there; after that the drive has no room,
  // for packs and segments alike.
  for (uint64_t nth = 4; nth < 40; ++nth) {
    store->fail_nth(ferrolune::testing::Op::Put, nth,
                    Error::os(ENOSPC, "write", dir / "backup" / "packs" / "x.tmp"));
  }
  const uint64_t puts = store->calls(ferrolune::testing::Op::Put);
  Result<repo::Snapshot> failed = pass(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(os_code(failed.error()), ENOSPC) << failed.error().full();
  // The lease, two packs, the one that found no room and the segment: no
  // put is tried again, as a full drive stays full.
  EXPECT_EQ(store->calls(ferrolune::testing::Op::Put) - puts, 5u);
  const uint64_t got_there = stored_hot();
  ASSERT_GT(got_there, kFile);
  EXPECT_TRUE(plain->list("index/").value().empty());
  EXPECT_EQ(platform::names_or_none(held).size(), 1u);
  // No snapshot names what got there: noted, for a prune to give back.
  EXPECT_EQ(repo::unsaved_packs(*repo).size(), 2u);

  store->clear();
  repo::Snapshot s = pass(c).value();
  EXPECT_EQ(stored(s.roots[0].tree), on_disk(src));
  EXPECT_TRUE(platform::names_or_none(held).empty());
  // Nothing the first pass stored was stored again (packs are padded, by
  // less than a tenth).
  EXPECT_LT(stored_hot(), kFiles * kFile + kFile);
  EXPECT_LT(Progress::read(progress->bytes_uploaded), kFiles * kFile - got_there + kFile);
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

// A folder of the last snapshot that this pass could not reach is kept when
// it lies on an external drive, which may just be unplugged; any other
// folder that is gone leaves the backup.
TEST(CarriedOver, FoldersOfAnUnpluggedDriveStay) {
  struct Case {
    std::string path;
    bool kept;
  };
  const Case cases[] = {
      {"/Volumes/Photos/2023", true},
      {"/media/nobody-here/Photos/2023", true},
      {"/media/nobody-here/Photos", true},
      {"/run/media/nobody-here/Photos", true},
      {"/home/nobody-here/gone", false},
      {"/media/nobody-here", false},  // the folder drives go in, not a drive
      {"/run/media/nobody-here/", false},
      {"/mediate/nobody-here/Photos", false},
      {"/Volumes/", false},
  };
  BackupConfig config({}, "host", excludes::Excludes("/nowhere", {}, {}, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const repo::Root root{c.path, Id16{}, std::nullopt};
    EXPECT_EQ(carried_over(config, {}, root), c.kept);
    // Once the pass saved it again, the old one has no place.
    EXPECT_FALSE(carried_over(config, {root}, root));
  }
}

}  // namespace
}  // namespace ferrolune::backup::testing
