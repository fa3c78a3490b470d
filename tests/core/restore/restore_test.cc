// Whole restores of generated trees compared with a walk of the original,
// resuming, in-place tests, numbered names, refusals and missing paths.
#include "core/restore/restore.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <shared_mutex>
#include <sstream>

#include "base/error_kinds.h"
#include "base/random.h"
#include "base/sync_point.h"
#include "core/select/leftover.h"
#include "platform/process.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/support/private_mount.h"

namespace ferrolune::restore {
namespace {
using ferrolune::testing::Op;
using testing::leftovers_under;
using testing::random_text;
using testing::SavedBackup;
using testing::walk;
namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view content, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

void set_mtime(const fs::path& p, int64_t sec, long nsec) {
  const timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class Restore : public SavedBackup {
 protected:
  // Sizes from empty to 20 MB, a duplicate, links, empty folders, modes,
  // nanosecond times, attributes and a name that is not UTF-8.
  void generate(const fs::path& top, size_t big_size = 2 << 20) {
    fs::create_directories(top / "docs/deep/er");
    fs::create_directories(top / "empty");
    fs::create_directories(top / "empty too/inner");
    const std::string big = random_text(big_size);
    struct File {
      const char* path;
      size_t size;
      mode_t mode;
    };
    for (const File& f : {File{"zero", 0, 0644}, File{"one", 1, 0600}, File{"docs/odd", 262'145, 0755},
                          File{"docs/exact", 262'144, 0444}, File{"docs/deep/er/mid", 3'000'001, 0640},
                          File{"setid", 10, 04755}}) {
      write_file(top / f.path, random_text(f.size), f.mode);
    }
    write_file(top / "big", big);
    write_file(top / "docs/big copy", big);  // every chunk a duplicate
    write_file(top / "\xff\xfe not utf-8", "bytes");
    fs::create_symlink("docs/odd", top / "link");
    fs::create_symlink("/nowhere/at/all", top / "dangling");
    ASSERT_EQ(::setxattr((top / "one").c_str(), "user.colour", "blue", 4, 0), 0);
    ASSERT_EQ(::setxattr((top / "docs").c_str(), "user.tag", "\x00\x01", 2, 0), 0);
    int64_t sec = 1'600'000'000;
    for (const char* p : {"zero", "one", "big", "docs/odd", "docs/deep/er/mid", "docs/deep/er",
                          "docs/deep", "docs", "empty", "empty too/inner", "empty too"}) {
      set_mtime(top / p, sec++, 123'456'789);
    }
    fs::permissions(top / "empty too/inner", static_cast<fs::perms>(0750));
  }

  Result<Outcome> run(const repo::Snapshot& s, const fs::path& dest,
                      std::optional<std::string> path = std::nullopt) {
    RestoreProgress progress;
    return restore(*repo, s, std::move(path), dest, control, progress);
  }
  uint64_t pack_reads() { return store->calls(Op::Get) + store->calls(Op::GetRange); }

  control::Control control;
  fs::path src = dir / "src";
  fs::path dest = dir / "dest";
};

TEST_F(Restore, WholeSnapshotIsIdenticalAndASecondRunFetchesNothing) {
  generate(src, 20 << 20);
  repo::Snapshot s = save(src);
  RestoreProgress progress;
  auto done = restore(*repo, s, std::nullopt, dest, control, progress);
  ASSERT_TRUE(done) << done.error().full();
  const fs::path out = dest / src.relative_path();
  EXPECT_EQ(walk(out), walk(src));
  EXPECT_TRUE(leftovers_under(dest).empty());
  const Done* first = std::get_if<Done>(&*done);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->files, 9u);
  EXPECT_EQ(progress.bytes_done.load(), progress.bytes_total.load());
  EXPECT_EQ(first->bytes, progress.bytes_total.load());

  const uint64_t reads = pack_reads();
  auto again = run(s, dest);
  ASSERT_TRUE(again) << again.error().full();
  // Everything was found as saved.
  Done found = *first;
  found.in_place = first->files;
  found.in_place_bytes = first->bytes;
  found.links_in_place = first->links;
  EXPECT_EQ(std::get<Done>(*again), found);
  EXPECT_EQ(pack_reads(), reads);
  EXPECT_EQ(walk(out), walk(src));
}

// The restore keeps its buffers from blob to blob and doesn't clear their
// room before writing over it, so each file must get only its own bytes:
// files of odd lengths, each after larger blobs of other content, written in
// small pieces so that kept buffers pass from piece to piece, come back
// byte for byte.
TEST_F(Restore, KeptBuffersLeaveNothingOfEarlierBlobsInFiles) {
  fs::create_directories(src);
  write_file(src / "a big", random_text(9 << 20));
  for (size_t size : {1, 4095, 65'537, 262'145, 1'048'577, 4'194'305, 5'000'011}) {
    write_file(src / fmt::format("b{}", size), random_text(size));
    write_file(src / fmt::format("c{}", size), std::string(size, 'x'));  // compresses well
  }
  repo::Snapshot s = save(src);
  RestoreProgress progress;
  auto done = write_in_pieces(*repo, s, std::nullopt, dest, control, progress, 3);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(walk(dest / src.relative_path()), walk(src));
}

TEST_F(Restore, OneFileAndOneFolder) {
  generate(src);
  repo::Snapshot s = save(src);
  auto file = run(s, dest / "f", (src / "docs/deep/er/mid").string());
  ASSERT_TRUE(file) << file.error().full();
  auto original = walk(src);
  auto got = walk(dest / "f");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["mid"], original["docs/deep/er/mid"]);

  auto folder = run(s, dest / "d", (src / "docs").string());
  ASSERT_TRUE(folder) << folder.error().full();
  got = walk(dest / "d");
  for (const auto& [path, entry] : original) {
    if (path.starts_with("docs")) {
      EXPECT_EQ(got[path], entry) << path;
    }
  }
  EXPECT_EQ(got.size(), 7u);  // docs with its six entries

  // The root itself: its entries go straight into the destination.
  auto root = run(s, dest / "r", src.string());
  ASSERT_TRUE(root) << root.error().full();
  EXPECT_EQ(walk(dest / "r"), original);
}

TEST_F(Restore, StoppedHalfwayResumesSweepsAndEndsIdentical) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  generate(src);
  repo::Snapshot s = save(src, {.chunk = 64 * 1024, .pack_target = 512 * 1024});
  RestoreProgress progress;
  Result<Outcome> stopped = [&] {
    // The person stops the restore once the first blob past half the bytes
    // is written.
    SyncPoints points;
    points.on("restore.blob_written", [&] {
      if (progress.bytes_done.load() > progress.bytes_total.load() / 2) control.stop();
    });
    return restore(*repo, s, std::nullopt, dest, control, progress);
  }();
  ASSERT_FALSE(stopped);
  ASSERT_TRUE(stopped.error().is<control::Stopped>()) << stopped.error().full();
  const std::vector<std::string> left = leftovers_under(dest);
  EXPECT_FALSE(left.empty());
  // What the stop says it left is what is there: the whole files under
  // their final names, and every temporary below the folder it names.
  uint64_t whole = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    whole += e.is_regular_file() && !e.is_symlink() && !is_leftover_name(e.path().filename().string());
  }
  EXPECT_EQ(progress.files.load(), 9u);
  EXPECT_EQ(progress.files_whole.load(), whole);
  EXPECT_LT(whole, 9u);
  EXPECT_EQ(progress.unfinished.files, left.size());
  for (const std::string& temporary : left) {
    EXPECT_TRUE(temporary.starts_with(progress.unfinished.folder.string() + "/")) << temporary;
  }

  store->clear();
  control::Control fresh;
  RestoreProgress again;
  auto done = restore(*repo, s, std::nullopt, dest, fresh, again);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_TRUE(leftovers_under(dest).empty());
  EXPECT_EQ(walk(dest / src.relative_path()), walk(src));
  EXPECT_EQ(again.files_whole.load(), 9u);
}

// A file already at the destination with other content is replaced whole:
// a reader that had it open still reads the old file, not one cut short and
// written again in place, and the name holds all of the new content.
TEST_F(Restore, AFileAlreadyThereIsReplacedWhole) {
  fs::create_directories(src);
  const std::string fresh = random_text(5000);
  write_file(src / "a", fresh);
  repo::Snapshot s = save(src);
  const fs::path out = dest / src.relative_path();
  fs::create_directories(out);
  write_file(out / "a", "what was there before");
  std::ifstream before(out / "a", std::ios::binary);
  auto done = run(s, dest);
  ASSERT_TRUE(done) << done.error().full();
  std::ostringstream old_content, new_content;
  old_content << before.rdbuf();
  new_content << std::ifstream(out / "a", std::ios::binary).rdbuf();
  EXPECT_EQ(old_content.str(), "what was there before");
  EXPECT_EQ(new_content.str(), fresh);
  EXPECT_TRUE(leftovers_under(dest).empty());
}

// Planned and written two files at a time: a blob shared by files of
// different pieces, folders made by one piece and entered by the next, and
// a second run that finds everything in place.
TEST_F(Restore, InSmallPiecesTheRestoreIsTheSame) {
  generate(src);
  repo::Snapshot s = save(src);
  auto in_pieces = [&](RestoreProgress& progress) {
    std::shared_lock hold(repo->work_lock());
    return write_in_pieces(*repo, s, std::nullopt, dest, control, progress, 2);
  };
  RestoreProgress progress;
  auto done = in_pieces(progress);
  ASSERT_TRUE(done) << done.error().full();
  const fs::path out = dest / src.relative_path();
  EXPECT_EQ(walk(out), walk(src));
  EXPECT_TRUE(leftovers_under(dest).empty());
  EXPECT_EQ(std::get<Done>(*done).files, 9u);
  EXPECT_EQ(progress.files.load(), 9u);
  EXPECT_EQ(progress.bytes_done.load(), progress.bytes_total.load());

  const uint64_t reads = pack_reads();
  RestoreProgress again;
  auto second = in_pieces(again);
  ASSERT_TRUE(second) << second.error().full();
  Done found = std::get<Done>(*done);
  found.in_place = found.files;
  found.in_place_bytes = found.bytes;
  found.links_in_place = found.links;
  EXPECT_EQ(std::get<Done>(*second), found);
  EXPECT_EQ(pack_reads(), reads);
}

// Small files, each of one blob, written by one thread at a time for each
// folder while the loader's threads hand theirs over: the same few contents
// in many files of many folders (a blob written to several places, some
// handed over and some kept), and a folder whose files come before and after
// a sub-folder's in the plan, so that it is reached twice.
TEST_F(Restore, ManySmallFilesInManyFoldersComeBackWhole) {
  const std::vector<std::string> contents = {random_text(1), random_text(4096), random_text(9000),
                                             std::string(8192, '\0'), random_text(30'000)};
  for (int folder = 0; folder < 6; ++folder) {
    const fs::path at = src / fmt::format("d{}", folder);
    fs::create_directories(at / "m sub");
    for (int i = 0; i < 60; ++i) {
      const fs::path file = at / fmt::format("{} f{}", i % 2 == 0 ? "a" : "z", i);
      const std::string& shared = contents[static_cast<size_t>(folder + i) % contents.size()];
      write_file(file, i % 3 == 0 ? shared : shared + random_text(100), i % 4 == 0 ? 0600 : 0644);
      set_mtime(file, 1'500'000'000 + i, folder);
      write_file(at / "m sub" / fmt::format("s{}", i % 7),
                 contents[static_cast<size_t>(i) % contents.size()]);
    }
  }
  repo::Snapshot s = save(src);
  auto done = run(s, dest);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(walk(dest / src.relative_path()), walk(src));
  EXPECT_TRUE(leftovers_under(dest).empty());
  EXPECT_EQ(std::get<Done>(*done).files, 6u * (60 + 7));
}

TEST_F(Restore, InPlaceTestLooksAtTimeAndFolderLinks) {
  fs::create_directories(src / "sub");
  write_file(src / "sub/a", "alpha");
  repo::Snapshot s = save(src);
  ASSERT_TRUE(run(s, dest));
  const fs::path out = dest / src.relative_path();

  // One nanosecond off: rewritten (a new file takes its place).
  struct stat before {};
  ASSERT_EQ(::stat((out / "sub/a").c_str(), &before), 0);
  struct stat st {};
  ASSERT_EQ(::stat((src / "sub/a").c_str(), &st), 0);
  set_mtime(out / "sub/a", st.st_mtim.tv_sec, st.st_mtim.tv_nsec + 1);
  uint64_t reads = pack_reads();
  ASSERT_TRUE(run(s, dest));
  EXPECT_GT(pack_reads(), reads);
  struct stat after {};
  ASSERT_EQ(::stat((out / "sub/a").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(walk(out), walk(src));

  // The same file reached through a linked folder is not in place, and the
  // link gives way to a real folder; what it pointed at stays.
  const fs::path elsewhere = dir / "elsewhere";
  fs::rename(out / "sub", elsewhere);
  fs::create_symlink(elsewhere, out / "sub");
  reads = pack_reads();
  ASSERT_TRUE(run(s, dest));
  EXPECT_GT(pack_reads(), reads);
  EXPECT_FALSE(fs::is_symlink(out / "sub"));
  EXPECT_EQ(walk(out), walk(src));
  EXPECT_TRUE(fs::exists(elsewhere / "a"));

  // A file in place dated past 2262 (its time in nanoseconds is past 64
  // bits) is compared like any other, and rewritten.
  set_mtime(out / "sub/a", 15'032'385'535, 0);
  ASSERT_TRUE(run(s, dest));
  EXPECT_EQ(walk(out), walk(src));
}

// A link already there as saved (its target and its own time) is left as
// it is and counted apart from the links made; one whose target or time
// differs, or that is reached through a linked folder, is made again.
TEST_F(Restore, LinksAlreadyAsSavedAreLeftAndCounted) {
  fs::create_directories(src / "sub");
  write_file(src / "sub/f", "alpha");
  fs::create_symlink("f", src / "sub/a");
  fs::create_symlink("/nowhere", src / "b");
  set_mtime(src / "b", 1'600'000'000, 5);
  repo::Snapshot s = save(src);
  const fs::path out = dest / src.relative_path();
  auto links_of = [](const Result<Outcome>& r) {
    EXPECT_TRUE(r) << r.error().full();
    const Done done = r ? std::get<Done>(*r) : Done{};
    return std::pair(done.links, done.links_in_place);
  };
  auto inode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  };
  using Links = std::pair<uint64_t, uint64_t>;  // planned, found as saved
  EXPECT_EQ(links_of(run(s, dest)), (Links{2, 0}));
  const ino_t a = inode(out / "sub/a");
  EXPECT_EQ(links_of(run(s, dest)), (Links{2, 2}));
  EXPECT_EQ(inode(out / "sub/a"), a);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"another target",
       [&] {
         fs::remove(out / "b");
         fs::create_symlink("/elsewhere", out / "b");
         set_mtime(out / "b", 1'600'000'000, 5);
       }},
      {"one nanosecond off", [&] { set_mtime(out / "b", 1'600'000'000, 6); }},
      {"a file in its place",
       [&] {
         fs::remove(out / "b");
         write_file(out / "b", "/nowhere");
         set_mtime(out / "b", 1'600'000'000, 5);
       }},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(links_of(run(s, dest)), (Links{2, 1})) << c.what;
    EXPECT_EQ(walk(out), walk(src)) << c.what;
  }

  // Reached through a linked folder, the link is not taken as in place.
  const fs::path elsewhere = dir / "elsewhere";
  fs::rename(out / "sub", elsewhere);
  fs::create_symlink(elsewhere, out / "sub");
  EXPECT_EQ(links_of(run(s, dest)), (Links{2, 1}));
  EXPECT_FALSE(fs::is_symlink(out / "sub"));
  EXPECT_EQ(walk(out), walk(src));
}

// Takes away this process's right to write whatever the files' modes say,
// which root has and the person restoring doesn't; false when refused.
bool bound_by_modes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
  data[0].permitted &= ~(1u << CAP_DAC_OVERRIDE);
  data[0].inheritable &= ~(1u << CAP_DAC_OVERRIDE);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A file as saved but for its attributes gets them back without being
// fetched again, and counts as restored, not as found as saved: a read-only
// file too, whose mode keeps its owner from setting them until it is made
// writable for the moment. An attribute no disk here takes (another
// system's name) is no change, or such a file would be restored at every
// run; one the disk has no room for is a failure of its file.
//
// On a small tmpfs of its own, in a child process bound by the files' modes
// as the person restoring is; the files' data can't be loaded once they are
// restored, so a file written anew fails.
TEST_F(Restore, AttributesLostInPlaceArePutBack) {
  tree::Node tagged = file_node("tagged", "alpha", 1'600'000'000'000'000'000);
  tagged.xattrs = {{"nonsense.namespace", "n"}, {"user.colour", "blue"}, {"user.size", "L"}};
  tree::Node read_only = file_node("read-only", "gamma", 1'600'000'000'000'000'000);
  read_only.mode = 0100444;
  read_only.xattrs = {{"user.colour", "green"}};
  const Id16 top =
      put_tree({read_only, tagged, file_node("plain", "beta", 1'600'000'000'000'000'000)});
  repo::Snapshot s = save_roots({{"/r", top, std::nullopt}});
  fs::create_directories(dest);
  const auto check = [&]() -> std::optional<bool> {
    if (::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=4m,nr_inodes=64") != 0 ||
        !ferrolune::testing::takes_user_attributes(dest) || !bound_by_modes()) {
      return std::nullopt;
    }
    auto found_of = [&] {
      Result<Outcome> r = run(s, dest);
      EXPECT_TRUE(r) << r.error().full();
      const Done done = r ? std::get<Done>(*r) : Done{};
      EXPECT_EQ(done.files, 3u);
      return done.in_place;
    };
    auto colour = [&](const char* name) {
      char value[16] = {};
      const ssize_t n = ::getxattr((dest / "r" / name).c_str(), "user.colour", value, sizeof value);
      return n < 0 ? std::string("none") : std::string(value, static_cast<size_t>(n));
    };
    auto remove_colour = [&](const char* name) {
      // Its owner makes it writable to change it, as the restore does.
      const fs::path file = dest / "r" / name;
      const fs::perms mode = fs::status(file).permissions();
      fs::permissions(file, mode | fs::perms::owner_write);
      ASSERT_EQ(::removexattr(file.c_str(), "user.colour"), 0);
      fs::permissions(file, mode);
    };
    EXPECT_EQ(found_of(), 0u);
    EXPECT_EQ(found_of(), 3u);
    store->answer(Op::Get, 403, "packs/hot/");
    store->answer(Op::GetRange, 403, "packs/hot/");

    struct Case {
      const char* what;
      const char* file;
      std::function<void()> change;
      std::string colour;
    };
    const Case cases[] = {
        {"removed", "tagged", [&] { remove_colour("tagged"); }, "blue"},
        {"another value", "tagged",
         [&] { ASSERT_EQ(::setxattr((dest / "r/tagged").c_str(), "user.colour", "red", 3, 0), 0); },
         "blue"},
        {"removed from a read-only file", "read-only", [&] { remove_colour("read-only"); },
         "green"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.change();
      const uint64_t reads = pack_reads();
      EXPECT_EQ(found_of(), 2u);
      EXPECT_EQ(colour(c.file), c.colour);
      EXPECT_EQ(pack_reads(), reads);
      EXPECT_EQ(fs::status(dest / "r/read-only").permissions(), static_cast<fs::perms>(0444));
      EXPECT_EQ(found_of(), 3u);
    }

    // No room for the attribute: the restore says so for its file.
    remove_colour("tagged");
    ferrolune::testing::use_up_attribute_room(dest);
    Result<Outcome> full = run(s, dest);
    EXPECT_FALSE(full);
    if (!full && full.error().has<Incomplete>()) {
      const Incomplete& incomplete = *full.error().find<Incomplete>();
      EXPECT_EQ(incomplete.restored, 2u);
      EXPECT_EQ(incomplete.failed,
                (std::vector<Failure>{
                    {(dest / "r/tagged").string(),
                     fmt::format("putting back its attribute user.colour: the disk that holds {} "
                                 "is full. Free up some space there, or restore somewhere else",
                                 dest.string())}}));
    } else if (!full) {
      ADD_FAILURE() << full.error().full();
    }
    fs::remove(dest / "filler");
    EXPECT_EQ(found_of(), 2u);
    EXPECT_EQ(colour("tagged"), "blue");
    return !::testing::Test::HasFailure();
  };
  const std::optional<bool> passed = ferrolune::testing::in_private_mounts(check);
  if (!passed) GTEST_SKIP() << "a tmpfs with the user's attributes can't be mounted here, or root's "
                               "rights can't be dropped";
  EXPECT_TRUE(*passed);
}

// A backed-up folder restored onto its own path is the folder itself: it
// gets its saved mode and time, as a whole restore gives them. Restored
// anywhere else, the folder its entries land in is the person's, and stays
// as it was.
TEST_F(Restore, ABackedUpFolderRestoredOntoItselfGetsItsSavedModeAndTime) {
  const fs::path own = dir / "own";
  std::vector<repo::PathFolder> folders;
  for (const fs::path& part : own.relative_path()) {
    (void)part;
    folders.push_back({040755, 1'000'000'000'000});
  }
  const repo::PathFolder saved{040750, 2'000'000'000'007};
  folders.back() = saved;
  repo::Snapshot s = save_roots({{own.string(), put_tree({file_node("f", "x")}), std::nullopt,
                                  folders}});
  struct Case {
    fs::path to;
    bool is_own;
  };
  const Case cases[] = {{own, true}, {own.string() + "/", true}, {dir / "elsewhere", false}};
  for (const Case& c : cases) {
    fs::create_directories(c.to);
    fs::permissions(c.to, static_cast<fs::perms>(0755));
    set_mtime(c.to, 1'500'000'000, 0);
    auto r = run(s, c.to, own.string());
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(fs::exists(c.to / "f")) << c.to;
    struct stat st {};
    ASSERT_EQ(::lstat(c.to.c_str(), &st), 0);
    const int64_t mtime = st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (c.is_own) {
      EXPECT_EQ(st.st_mode & 07777, saved.mode & 07777) << c.to;
      EXPECT_EQ(mtime, saved.mtime) << c.to;
    } else {
      EXPECT_EQ(st.st_mode & 07777, 0755u) << c.to;
      EXPECT_NE(mtime, saved.mtime) << c.to;
    }
  }
}

TEST_F(Restore, FileInTheWayOfAFolderIsLeftAndReported) {
  fs::create_directories(src / "sub");
  write_file(src / "sub/a", "alpha");
  write_file(src / "top", "alpha");  // the same blob as the file that fails
  repo::Snapshot s = save(src);
  const fs::path out = dest / src.relative_path();
  fs::create_directories(out);
  write_file(out / "sub", "mine");
  auto r = run(s, dest);
  ASSERT_FALSE(r);
  const Incomplete* inc = r.error().root_as<Incomplete>();
  ASSERT_TRUE(inc) << r.error().full();
  EXPECT_EQ(inc->restored, 1u);
  EXPECT_EQ(inc->folders.size(), 1u);
  const std::string in_the_way =
      (out / "sub").string() +
      " isn't a folder, and this restore needs a folder there. Move it out of the way, or restore "
      "somewhere else";
  ASSERT_EQ(inc->failed.size(), 2u);
  EXPECT_EQ(inc->failed[0], (Failure{(out / "sub").string(), in_the_way}));
  EXPECT_EQ(inc->failed[1], (Failure{(out / "sub/a").string(),
                                     "restoring " + (out / "sub/a").string() + ": " + in_the_way}));
  std::ifstream in(out / "sub");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
  std::ifstream top(out / "top");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(top), {}), "alpha");
}

TEST_F(Restore, FoldersKeepOwnerAccess) {
  fs::create_directories(src / "locked/inside");
  write_file(src / "locked/inside/f", "x");
  fs::permissions(src / "locked", static_cast<fs::perms>(0500));
  repo::Snapshot s = save(src);
  fs::permissions(src / "locked", static_cast<fs::perms>(0700));
  ASSERT_TRUE(run(s, dest));
  struct stat st {};
  ASSERT_EQ(::stat((dest / src.relative_path() / "locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Restore, UnsafeNamesAreRefused) {
  struct Case {
    std::string bad;
    bool link_target;  // the bad text is a link's target, not a name
    std::string shown;
  };
  for (const Case& c : {Case{"..", false, "\"..\""}, Case{".", false, "\".\""},
                        Case{"a/b", false, "\"a/b\""}, Case{std::string("x\0y", 3), false, "\"x\\0y\""},
                        Case{std::string("/etc\0x", 6), true, "\"/etc\\0x\""},
                        Case{"q\"\\/\n\xff", false, "\"q\\\"\\\\/\\n\\xff\""}}) {
    SCOPED_TRACE(c.shown);
    // "!" sorts before every bad name and "~z" after; "x" is the sibling a
    // name cut at its NUL byte would overwrite.
    std::vector<tree::Node> nodes{file_node("!", "keep"), file_node("x", "keep"),
                                  file_node("~z", "zed")};
    if (c.link_target) {
      nodes.push_back({.name = "link", .kind = tree::Link{c.bad}, .mode = 0120777, .xattrs = {}});
    } else {
      nodes.push_back(file_node(c.bad, "escape"));
    }
    Id16 inner = put_tree(nodes);
    Id16 top = put_tree({{.name = "f", .kind = tree::Folder{inner, 3}, .mode = 040755, .xattrs = {}}});
    repo::Snapshot s = save_roots({{"/r", top, std::nullopt}});
    const fs::path d = dir / random::new_name();
    auto r = run(s, d);
    ASSERT_FALSE(r);
    const Incomplete* inc = r.error().root_as<Incomplete>();
    ASSERT_TRUE(inc) << r.error().full();
    ASSERT_EQ(inc->failed.size(), 1u);
    EXPECT_EQ(inc->failed[0], (Failure{(d / "r/f").string(), "refusing unsafe file name " + c.shown}));
    for (const char* kept : {"!", "x"}) {
      if (!fs::exists(d / "r/f" / kept)) continue;  // planned only before the bad name
      std::ifstream in(d / "r/f" / kept);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep") << kept;
    }
    EXPECT_TRUE(fs::exists(d / "r/f/!"));
    EXPECT_FALSE(fs::exists(d / "r/f/~z"));  // the rest of the folder is not planned
    EXPECT_FALSE(fs::exists(d / "r/b"));
    EXPECT_FALSE(fs::exists(d / "b"));
    EXPECT_FALSE(fs::exists(d / "r/f/link"));
  }
}

TEST_F(Restore, UnsafeNameOfTheAskedForNodeEndsTheRestore) {
  Id16 top = put_tree({file_node("..", "x")});
  repo::Snapshot s = save_roots({{"/r", top, std::nullopt}});
  auto r = run(s, dest, "/r/..");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refusing unsafe file name \"..\"");
}

TEST_F(Restore, RepeatedRootsGetNumberedNames) {
  Id16 one = put_tree({file_node("report.txt", "1"), file_node(".profile", "p1"),
                       {.name = "a.b", .kind = tree::Folder{put_tree({}), 0}, .mode = 040755, .xattrs = {}}});
  Id16 two = put_tree({file_node("report.txt", "2"), file_node(".profile", "p2"),
                       {.name = "a.b", .kind = tree::Folder{put_tree({}), 0}, .mode = 040755, .xattrs = {}}});
  Id16 three = put_tree({file_node("third", "3")});
  repo::Snapshot s = save_roots({{"/Data", one, "v1"}, {"/Data", two, "v2"}, {"/Data (2)", three, std::nullopt}});

  struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  };
  for (const Case& c : {Case{"/Data/report.txt", {{"report.txt", "1"}, {"report (2).txt", "2"}}},
                        Case{"/Data/.profile", {{".profile", "p1"}, {".profile (2)", "p2"}}}}) {
    const fs::path d = dir / random::new_name();
    ASSERT_TRUE(run(s, d, c.path));
    for (const auto& [rel, content] : c.files) {
      std::ifstream in(d / rel);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << rel;
    }
  }
  const fs::path folders = dir / "folders";
  ASSERT_TRUE(run(s, folders, "/Data/a.b"));
  EXPECT_TRUE(fs::is_directory(folders / "a.b"));
  EXPECT_TRUE(fs::is_directory(folders / "a.b (2)"));

  const fs::path whole = dir / "whole";
  ASSERT_TRUE(run(s, whole));
  EXPECT_TRUE(fs::exists(whole / "Data/report.txt"));
  EXPECT_TRUE(fs::exists(whole / "Data (3)/report.txt"));
  EXPECT_TRUE(fs::exists(whole / "Data (2)/third"));
}

// A whole restore gives the backed-up folders, and the folders above them,
// what the pass found of them: each once, a folder shared by two roots
// included; an empty backed-up folder comes back too. A root saved without
// them leaves its folders as the restore made them.
TEST_F(Restore, FoldersOnTheRootsPathsGetTheirSavedModesAndTimes) {
  const Id16 full = put_tree({file_node("f", "x")});
  const Id16 empty = put_tree({});
  auto folders = [](std::vector<std::pair<uint32_t, int64_t>> saved) {
    std::vector<repo::PathFolder> out;
    for (auto [mode, seconds] : saved) out.push_back({040000 | mode, seconds * 1'000'000'000 + 7});
    return out;
  };
  repo::Snapshot s = save_roots({
      {"/x/a", full, std::nullopt, folders({{0750, 1'000}, {0700, 2'000}})},
      {"/x/b", empty, std::nullopt, folders({{0750, 1'000}, {0755, 3'000}})},
      {"/y/c", full, std::nullopt},
  });
  auto r = run(s, dest);
  ASSERT_TRUE(r) << r.error().full();
  using Shown = std::pair<uint32_t, int64_t>;  // mode, time in ns
  auto shown = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return Shown(st.st_mode & 07777, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec);
  };
  EXPECT_EQ(shown(dest / "x"), (Shown{0750, 1'000'000'000'007}));
  EXPECT_EQ(shown(dest / "x/a"), (Shown{0700, 2'000'000'000'007}));
  EXPECT_EQ(shown(dest / "x/b"), (Shown{0755, 3'000'000'000'007}));
  EXPECT_TRUE(fs::exists(dest / "x/a/f"));
  // Made now, by the restore.
  EXPECT_GT(shown(dest / "y/c").second, 3'000'000'000'007);
  EXPECT_TRUE(fs::exists(dest / "y/c/f"));
}

TEST_F(Restore, RootsNotFromTheTopAreRefused) {
  Id16 t = put_tree({file_node("f", "x")});
  repo::Snapshot s = save_roots({{"relative/x", t, std::nullopt}, {"/a/../b", t, std::nullopt}, {"/ok", t, std::nullopt}});
  auto r = run(s, dest);
  ASSERT_FALSE(r);
  const Incomplete* inc = r.error().root_as<Incomplete>();
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->restored, 1u);
  EXPECT_EQ(inc->failed,
            (std::vector<Failure>{
                {"relative/x",
                 "refusing a folder saved as relative/x, which isn't a path from the top of a disk"},
                {"/a/../b",
                 "refusing a folder saved as /a/../b, which isn't a path from the top of a disk"}}));
  EXPECT_TRUE(fs::exists(dest / "ok/f"));
}

TEST_F(Restore, MissingPathSaysWhereElseItWasSaved) {
  Id16 with = put_tree({file_node("old.txt", "o")});
  Id16 without = put_tree({file_node("new.txt", "n")});
  Id16 theirs = put_tree({file_node("theirs.txt", "t")});
  repo::Snapshot older = save_roots({{"/home/ann", with, std::nullopt}});
  repo::Snapshot other = save_roots({{"/home/ann", theirs, std::nullopt}}, std::string(32, 'e'), "bob-mac");
  repo::Snapshot newest = save_roots({{"/home/ann", without, std::nullopt}});
  struct Case {
    const char* path;
    std::string text;
  };
  for (const Case& c : {
           Case{"/home/ann/old.txt",
                fmt::format("/home/ann/old.txt isn't in snapshot {}. Snapshot {} has it, and `--at "
                            "{}` restores it.",
                            newest.seq, older.seq, older.seq)},
           Case{"/home/ann/theirs.txt",
                fmt::format("This computer hasn't saved that. bob-mac's snapshot {} has it, and "
                            "`--at {}` restores it.",
                            other.seq, other.seq)},
           Case{"/home/ann/never", "/home/ann/never isn't in this backup"},
           Case{"/elsewhere", "/elsewhere isn't in this backup"},
       }) {
    auto r = run(newest, dest, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.text);
  }
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Restore, ColdPackStillThawingWaitsWithNothingWritten) {
  fs::create_directories(src / "sub");
  write_file(src / "sub/a", random_text(1000));
  repo::Snapshot s = save(src, {.data_tier = pack::Tier::Cold});
  thawing->pending = true;
  auto waiting = run(s, dest);
  ASSERT_TRUE(waiting) << waiting.error().full();
  EXPECT_EQ(std::get<Waiting>(*waiting), (Waiting{1, 1}));
  EXPECT_FALSE(fs::exists(dest));
  thawing->pending = false;
  auto done = run(s, dest);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(walk(dest / src.relative_path()), walk(src));
}

TEST_F(Restore, BlobMissingFromTheIndexFailsOnlyItsFiles) {
  tree::Node lost = file_node("lost", "gone");
  std::get<tree::File>(lost.kind).chunks[0].id = Id16{4, 2};
  Id16 t = put_tree({lost, file_node("kept", "here")});
  repo::Snapshot s = save_roots({{"/r", t, std::nullopt}});
  auto r = run(s, dest);
  ASSERT_FALSE(r);
  const Incomplete* inc = r.error().root_as<Incomplete>();
  ASSERT_TRUE(inc);
  ASSERT_EQ(inc->failed.size(), 1u);
  EXPECT_EQ(inc->failed[0],
            (Failure{(dest / "r/lost").string(), "blob 04020000000000000000000000000000 is missing"}));
  EXPECT_TRUE(fs::exists(dest / "r/kept"));
}

// A cold pack whose thaw can't even be asked for fails only the files it
// holds, with storage's words; the rest of the snapshot is restored.
TEST_F(Restore, AThawThatFailsFailsOnlyItsFiles) {
  fs::create_directories(src);
  write_file(src / "cold", random_text(1000));
  repo::Snapshot cold = save(src, {.data_tier = pack::Tier::Cold});
  const Id16 hot = put_tree({file_node("hot", "here")});
  repo::Snapshot s = save_roots({cold.roots.at(0), {"/r", hot, std::nullopt}});
  thawing->refused = true;
  auto r = run(s, dest);
  ASSERT_FALSE(r);
  const Incomplete* inc = r.error().root_as<Incomplete>();
  ASSERT_TRUE(inc) << r.error().full();
  EXPECT_EQ(inc->restored, 1u);
  ASSERT_EQ(inc->failed.size(), 1u);
  EXPECT_EQ(inc->failed[0],
            (Failure{(dest / src.relative_path() / "cold").string(), "the archive can't be reached"}));
  EXPECT_TRUE(fs::exists(dest / "r/hot"));
}

// A data pack that storage denies at the first read is read again once the
// index is refreshed; one it keeps denying (refreshed again or, so soon
// after, not) fails only the files it holds.
TEST_F(Restore, DataPacksGetASecondReadAfterARefresh) {
  fs::create_directories(src);
  write_file(src / "a", random_text(300'000));
  write_file(src / "b", random_text(1000));
  repo::Snapshot s = save(src);
  const fs::path out = dest / src.relative_path();
  for (bool lasting : {false, true}) {
    SCOPED_TRACE(lasting ? "lasting" : "passing");
    fs::remove_all(dest);
    for (Op op : {Op::Get, Op::GetRange}) store->answer(op, 404, "packs/hot/");
    std::atomic<int> refreshes{0};
    // Refreshing the index lists storage; a denial that passes is gone by then.
    store->after_list([&](std::string_view) {
      ++refreshes;
      if (!lasting) store->clear();
    });
    auto r = run(s, dest);
    store->clear();
    if (!lasting) {
      EXPECT_GT(refreshes.load(), 0);
      ASSERT_TRUE(r) << r.error().full();
      EXPECT_EQ(walk(out), walk(src));
      continue;
    }
    ASSERT_FALSE(r);
    const Incomplete* inc = r.error().root_as<Incomplete>();
    ASSERT_TRUE(inc) << r.error().full();
    EXPECT_EQ(inc->restored, 0u);
    ASSERT_EQ(inc->failed.size(), 2u);
    EXPECT_EQ(inc->failed[0].first, (out / "a").string());
    EXPECT_NE(inc->failed[0].second.find("404"), std::string::npos) << inc->failed[0].second;
  }
}

// Runs of zeros come back as holes, so a sparse file takes no more room
// restored than it did saved; a zero run shorter than a block, or not
// filling one, is written.
TEST_F(Restore, ZerosComeBackAsHoles) {
  fs::create_directories(src);
  const size_t size = 16 << 20;
  const std::string data = random_text(100'000);
  {
    std::ofstream(src / "sparse", std::ios::binary);
    fs::resize_file(src / "sparse", size);
    std::fstream f(src / "sparse", std::ios::binary | std::ios::in | std::ios::out);
    for (size_t at : {size_t{0}, size_t{8 << 20}, size - data.size()}) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
  }
  std::string holed = random_text(3 << 20);
  std::fill(holed.begin() + 1000, holed.begin() + 1000 + (1 << 20), '\0');
  write_file(src / "zeros inside", holed);
  write_file(src / "zeros alone", std::string(5000, '\0'));
  // A file of one piece whose last block is zeros: left unwritten, and the
  // file still as long as saved.
  write_file(src / "zeros at the end", random_text(4096) + std::string(4096, '\0'));
  write_file(src / "one block of zeros", std::string(4096, '\0'));
  repo::Snapshot s = save(src);
  auto done = run(s, dest);
  ASSERT_TRUE(done) << done.error().full();
  const fs::path out = dest / src.relative_path();
  EXPECT_EQ(walk(out), walk(src));
  auto allocated = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<uint64_t>(st.st_blocks) * 512;
  };
  EXPECT_LT(allocated(out / "sparse"), uint64_t{2} << 20) << "of " << size;
  EXPECT_LT(allocated(out / "zeros inside"), uint64_t{2600} << 10);
  EXPECT_EQ(fs::file_size(out / "zeros alone"), 5000u);
}

// Files are made with their saved mode where the umask leaves it whole;
// whatever the umask, every file comes back with the mode it was saved with.
TEST_F(Restore, ModesComeBackWhateverTheUmask) {
  fs::create_directories(src);
  for (mode_t mode : {0644, 0666, 0600, 0700, 0444, 0755, 04755, 0}) {
    write_file(src / fmt::format("mode {:o}", mode), random_text(100), mode);
  }
  repo::Snapshot s = save(src);
  for (mode_t mask : {022, 077, 0}) {
    SCOPED_TRACE(fmt::format("umask {:o}", mask));
    const mode_t was = ::umask(mask);
    EXPECT_EQ(platform::umask_of(::getpid()).value(), mask) << "as the restore reads it";
    const fs::path into = dest / fmt::format("{:o}", mask);
    auto done = run(s, into);
    ::umask(was);
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(walk(into / src.relative_path()), walk(src));
  }
}

TEST(Leftovers, NamesOfTemporariesOnly) {
  TemporaryNames names;
  const std::string first = names.next(), second = names.next();
  names.renew();
  const std::string renewed = names.next();
  for (const std::string& made : {first, second, renewed}) {
    EXPECT_TRUE(is_leftover_name(made)) << made;
  }
  EXPECT_NE(first, second);
  EXPECT_NE(first.substr(0, 17), renewed.substr(0, 17));  // a fresh prefix after a clash
  const std::string hex32(32, 'a');
  for (const std::string& name : {"." + std::string(32, 'A') + ".ferrolune",
                                  "." + std::string(31, 'a') + ".ferrolune",
                                  "." + std::string(33, 'a') + ".ferrolune", "." + hex32 + ".ferrolunE",
                                  "x" + hex32 + ".ferrolune"}) {
    EXPECT_FALSE(is_leftover_name(name)) << name;
  }
}

}  // namespace
}  // namespace ferrolune::restore
