#include <cerrno>
#include <fstream>
#include <functional>
#include <random>

#include "base/sync_point.h"
#include "core/backup/fallbacks.h"
#include "tests/core/backup/run_fixture.h"
#include "tests/support/fs_image.h"

namespace ferrolune::backup::testing {
namespace {

TEST(WhyUnreadable, PlainWordsByTheSystemsCode) {
  const std::string locked = "another app has this locked. It'll be tried again";
  const std::string odd =
      "this isn't a kind of file that can be read like a file, so it wasn't saved";
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {ENXIO, odd},
      {EINVAL, odd},
      {ENOTSUP, odd},
      {EBUSY, locked},
      {ETXTBSY, locked},
      {EACCES, "its permissions don't let Ferrolune read it. Give your account read access to it"},
      {EPERM, "the system won't let Ferrolune read this"},
      {EIO, "the disk couldn't read this, which can mean it's failing. Copy this file somewhere "
            "safe"},
      {EISDIR, "couldn't read: reading x: read /a/x: Is a directory"},
  };
  for (const Case& c : cases) {
    Error e = Error::os(c.code, "read", "/a/x").context("reading x");
    EXPECT_EQ(why_unreadable(e), c.text) << c.code;
  }
  EXPECT_EQ(why_unreadable(Error::os(EIO, "read").context("outer")),
            "the disk couldn't read this, which can mean it's failing. Copy this file somewhere "
            "safe");
  EXPECT_EQ(why_unreadable(Error::text("no code here")), "couldn't read: no code here");
}

TEST(IsNotFound, GoneEvenBeneathContexts) {
  EXPECT_TRUE(is_not_found(Error::os(ENOENT, "open", "/x").context("a").context("b")));
  EXPECT_FALSE(is_not_found(Error::os(EIO, "open", "/x")));
  EXPECT_FALSE(is_not_found(Error::text("plain")));
}

tree::Node old_file(std::string name, bool whole) {
  tree::Node n;
  n.name = std::move(name);
  n.kind = tree::File{{{Id16{}, 3}}};
  n.size = 3;
  if (!whole) n.xattrs.emplace_back(std::string(tree::kNotWhole), "");
  return n;
}

using ReadEntry = RunFixture;

TEST_F(ReadEntry, AFileThatNeverHoldsStill) {
  // The status the listing gave never matches the file afterwards, which is
  // what a file written throughout every read looks like.
  fs::create_directory(dir / "src");
  std::ofstream(dir / "src" / "f") << "now";
  listing::Stat listed = listing::sys(dir / "src").value()[0]->status.value();
  listed.mtime_ns -= 1;
  const tree::Node whole = old_file("f", true);
  const tree::Node marked = old_file("f", false);
  struct Case {
    const tree::Node* base;
    bool keeps_base;
    std::string_view note;
  } cases[] = {
      {nullptr, false, kChangingNew},
      {&whole, true, kChangingKept},
      {&marked, true, kChangingAgain},
  };
  for (const Case& c : cases) {
    progress.problems.set({});
    backup::Run& r = start();
    std::optional<tree::Node> got =
        r.read_entry(dir / "src" / "f", "f", listed, c.base, false, {}).value();
    ASSERT_TRUE(got);
    if (c.keeps_base) {
      EXPECT_EQ(*got, *c.base);
    } else {
      EXPECT_FALSE(got->is_whole());
      EXPECT_EQ(got->size, 3u);
    }
    ASSERT_FALSE(progress.problems.copy().empty());
    EXPECT_EQ(progress.problems.copy().back().second, c.note);
    // Named apart from what couldn't be read, which it isn't.
    ASSERT_FALSE(progress.changing_list.copy().empty());
    EXPECT_EQ(progress.changing_list.copy().back(), progress.problems.copy().back());
  }
}

TEST_F(ReadEntry, GoneFilesAndUnreadableOnes) {
  backup::Run& r = start();
  listing::Stat st;
  st.mode = 0100644;
  // Gone between listing and reading: left out, not counted.
  EXPECT_FALSE(r.read_entry(dir / "nothing", "nothing", st, nullptr, false, {}).value());
  EXPECT_EQ(Progress::read(progress.errors), 0u);
  // Unreadable: noted, and the previous version stays.
  fs::create_directory(dir / "folder");
  const tree::Node before = old_file("folder", true);
  std::optional<tree::Node> got =
      r.read_entry(dir / "folder", "folder", st, &before, false, {}).value();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, before);
  EXPECT_EQ(Progress::read(progress.errors), 1u);
  ASSERT_EQ(progress.unreadable_list.copy().size(), 1u);
  EXPECT_TRUE(progress.unreadable_list.copy()[0].second.starts_with("couldn't read: "));
}

TEST_F(ReadEntry, OnlyWhatTheSnapshotHoldsIsCounted) {
  fs::create_directories(dir / "src");
  std::ofstream(dir / "src" / "f") << "now and then";
  const listing::Stat listed = listing::sys(dir / "src").value()[0]->status.value();
  listing::Stat changing = listed;
  changing.mtime_ns -= 1;
  fs::create_directory(dir / "folder");  // reads as "Is a directory"
  const tree::Node before = old_file("f", true);
  struct Case {
    std::string_view what;
    fs::path path;
    const listing::Stat& stat;
    const tree::Node* base;
    uint64_t files;
    uint64_t bytes;
    uint64_t new_bytes;  // what was read and stored that the snapshot holds
  } cases[] = {
      {"gone before it was read", dir / "gone", listed, &before, 0, 0, 0},
      {"unreadable, with nothing earlier", dir / "folder", listed, nullptr, 0, 0, 0},
      {"unreadable, the earlier version stays", dir / "folder", listed, &before, 1, 3, 0},
      {"read", dir / "src" / "f", listed, nullptr, 1, 12, 12},
      {"kept changing, the earlier version stays", dir / "src" / "f", changing, &before, 1, 3, 0},
      {"kept changing, saved as it was read", dir / "src" / "f", changing, nullptr, 1, 12, 12},
  };
  for (const Case& c : cases) {
    Progress& p = progress;
    const uint64_t files = Progress::read(p.files_seen), bytes = Progress::read(p.bytes_seen);
    const uint64_t new_bytes = Progress::read(p.bytes_new);
    backup::Run& r = start();
    std::optional<tree::Node> got = r.read_entry(c.path, "f", c.stat, c.base, false, {}).value();
    EXPECT_EQ(got.has_value(), c.files == 1) << c.what;
    EXPECT_EQ(Progress::read(p.files_seen) - files, c.files) << c.what;
    EXPECT_EQ(Progress::read(p.bytes_seen) - bytes, c.bytes) << c.what;
    EXPECT_EQ(Progress::read(p.bytes_new) - new_bytes, c.new_bytes) << c.what;
  }
}

// Bytes that share no chunk with another seed's.
std::string noise(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// A file written to while it was read, where no copy can hold it still: the
// state folder's disk is low on space, so nothing is cloned. Each change is
// made after a read and before the status is looked at again, every time.
// The first part stands in for a copy only where the version the backup
// holds of the same file is how that part begins: growing alone doesn't
// show that nothing was written in place.
TEST_F(ReadEntry, AFileThatOnlyGrewSinceTheBackupsVersionIsSavedAsItWasOpened) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  note_free_space(*repo, 0);
  const std::string first = noise(5'000'000, 1);
  const fs::path file = dir / "src" / "log";
  fs::create_directories(dir / "src");
  // A file's bytes read whole elsewhere, as a node of the log's name.
  const auto read_whole = [&](const std::string& bytes) {
    fs::create_directories(dir / "other");
    std::ofstream(dir / "other" / "same", std::ios::binary | std::ios::trunc) << bytes;
    const listing::Stat same = listing::sys(dir / "other").value()[0]->status.value();
    tree::Node node = start().read_entry(dir / "other" / "same", "log", same, nullptr, false,
                                         {}).value().value();
    EXPECT_TRUE(node.is_whole());
    return node;
  };
  // The chunks the first part must have, and earlier versions of the log:
  // how it began (its last chunk cut at its end, not where the whole file
  // is cut), one rewritten in place since, and one whose last bytes were.
  const tree::Node want = read_whole(first);
  const tree::Node began = read_whole(first.substr(0, 3'000'000));
  const std::vector<tree::ChunkRef>& all = std::get<tree::File>(want.kind).chunks;
  const std::vector<tree::ChunkRef>& start_of = std::get<tree::File>(began.kind).chunks;
  ASSERT_GT(start_of.size(), 1u);
  ASSERT_NE(start_of.back(), all[start_of.size() - 1]);
  std::string in_place = first;
  in_place.replace(first.size() / 5, 10, noise(10, 2));
  const tree::Node rewritten = read_whole(in_place);
  const tree::Node end_rewritten = read_whole(first.substr(0, 2'999'990) + noise(10, 3));

  using Change = std::function<void(int)>;
  const Change append = [&](int n) {
    std::ofstream(file, std::ios::binary | std::ios::app) << noise(1'000, 100 + n);
  };
  const auto overwrite_at = [&](uint64_t at, int n) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out << noise(10, 200 + n);
    out.close();
    // A write a moment after the listing can leave the time as it was.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(n));
  };
  struct Case {
    std::string_view what;
    Change change;
    const tree::Node* earlier;  // the backup's version of the log, if any
    bool same_file;             // whether that version is of this file
    bool first_part_saved;
  } cases[] = {
      {"grew", append, &want, true, true},
      {"grew since a shorter version", append, &began, true, true},
      {"grew, never saved before", append, nullptr, true, false},
      {"grew, the backup's version was another file's", append, &want, false, false},
      {"grew, rewritten in place since the backup's version", append, &rewritten, true, false},
      {"grew, the backup's version's end rewritten since", append, &end_rewritten, true, false},
      {"grew, and its first part changed",
       [&](int n) {
         overwrite_at(0, n);
         append(n);
       },
       &want, true, false},
      {"changed in the middle", [&](int n) { overwrite_at(first.size() / 2, n); }, &want, true,
       false},
      {"shrank", [&](int) { fs::resize_file(file, first.size() / 2); }, &want, true, false},
      {"replaced by a longer file that begins the same",
       [&](int n) {
         std::ofstream(dir / "new", std::ios::binary) << first << noise(1'000, 300 + n);
         fs::rename(dir / "new", file);
       },
       &want, true, false},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << first;
    const listing::Stat listed = listing::sys(dir / "src").value()[0]->status.value();
    std::optional<tree::Node> earlier;
    if (c.earlier) {
      earlier = *c.earlier;
      earlier->file_id = c.same_file ? listed.file_id : listed.file_id + 1;
    }
    const size_t changing = progress.changing_list.copy().size();
    backup::Run& r = start();
    std::optional<tree::Node> got;
    {
      SyncPoints points;
      int changes = 0;
      points.on("chunking.read_done", [&] { c.change(++changes); });
      got = r.read_entry(file, "log", listed, earlier ? &*earlier : nullptr, false, {}).value();
    }
    ASSERT_TRUE(got) << c.what;
    if (!c.first_part_saved) {
      // The backup's version stays, or what was read is marked.
      if (earlier) {
        EXPECT_EQ(*got, *earlier) << c.what;
      } else {
        EXPECT_FALSE(got->is_whole()) << c.what;
      }
      EXPECT_EQ(progress.changing_list.copy().size(), changing + 1) << c.what;
      continue;
    }
    // The file as it was when opened: its first part, with the times it
    // had then, so that the next pass reads it again.
    EXPECT_EQ(std::get<tree::File>(got->kind), std::get<tree::File>(want.kind)) << c.what;
    EXPECT_EQ(got->size, first.size()) << c.what;
    EXPECT_EQ(got->mtime, listed.mtime_ns) << c.what;
    EXPECT_EQ(got->file_id, listed.file_id) << c.what;
    EXPECT_TRUE(got->is_whole()) << c.what;
    EXPECT_EQ(progress.changing_list.copy().size(), changing) << c.what;
  }
}

// A file whose size says less than it holds, as a file system that can't
// tell the size beforehand gives it (the kernel's own files, some network
// and user-space file systems): it is read to its end, as it comes.
TEST_F(ReadEntry, AFileThatHoldsMoreThanItsSizeSaysIsReadToItsEnd) {
  const fs::path file = "/proc/self/status";
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  if (st.st_size != 0) GTEST_SKIP() << "this system gives the size of " << file;
  const std::optional<tree::Node> got =
      start().read_entry(file, "status", listing::from_stat(st), nullptr, false, {}).value();
  ASSERT_TRUE(got);
  EXPECT_GT(got->size, 0u);
  EXPECT_TRUE(got->is_whole());
}

// A busy file changed between its status and its clone: no status tells
// what the clone holds, so the clone isn't read and the live reads take
// the file. A btrfs image holds the state folder's clones and the file, so
// that the clone can be made.
TEST_F(ReadEntry, AFileChangedAsItIsClonedIsLeftToTheLiveReads) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  const fs::path clones = dir / "state" / "clones";
  fs::create_directories(clones);
  const std::optional<bool> answer = ferrolune::testing::with_image_at("btrfs", clones, [&] {
    const fs::path file = clones / "files" / "notes.db";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << noise(100'000, 1);
    const listing::Stat listed = listing::sys(file.parent_path()).value()[0]->status.value();
    backup::Run& r = start();
    SyncPoints points;
    points.on("fallbacks.cloning", [&] {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << noise(200'000, 2);
      fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
    });
    ASSERT_TRUE(r.read_entry(file, "notes.db", listed, nullptr, true, {}));
    EXPECT_EQ(backup::Progress::read(progress.held_still), 0u);
  });
  if (!answer) GTEST_SKIP() << "can't mount a btrfs image here";
  EXPECT_TRUE(*answer);
}

}  // namespace
}  // namespace ferrolune::backup::testing
