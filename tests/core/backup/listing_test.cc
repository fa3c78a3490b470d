// Listing folders: every entry with its type, size, times in nanoseconds
// and ids, never "." or "..", and one entry's failure kept to that entry.
#include "base/file_time.h"
#include "core/backup/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"

namespace ferrolune::listing {
namespace {

namespace fs = std::filesystem;

// Failures are reported with EXPECT because ASSERT can't be used in a function that returns a
// value. An entry that failed, or a name listed twice, adds nothing to the map, so the caller's
// check of the size also notices it.
std::map<std::string, Stat> by_name(const std::vector<Entry>& entries) {
  std::map<std::string, Stat> out;
  for (const Entry& e : entries) {
    EXPECT_TRUE(e) << e.error().full();
    if (!e) continue;
    EXPECT_TRUE(e->status) << e->name;
    if (e->status) out.emplace(e->name, *e->status);
  }
  return out;
}

// Uses lstat, so that a link is described itself, and the same from_stat conversion, so that whole
// Stat values can be compared.
Stat lstat_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return from_stat(st);
}

// The 9,997 files plus a folder, a link and a pipe make exactly 10,000 entries. Sizes follow i %
// 50, so file-0 is empty and file-49 holds 49 bytes.
TEST(Listing, TenThousandEntriesWithTheirStatus) {
  ferrolune::testing::TempDir dir;
  const fs::path top = dir / "top";
  fs::create_directory(top);
  for (int i = 0; i < 9'997; ++i) {
    std::ofstream(top / ("file-" + std::to_string(i))) << std::string(i % 50, 'x');
  }
  fs::create_directory(top / "sub");
  fs::create_symlink("file-1", top / "link");
  ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
  // A time with nanoseconds that a seconds-only reader would lose.
  const timespec times[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 987'654'321}};
  // The first time is the access time and the second the modification time. Their nanoseconds
  // differ, so a listing that mixed them up would show 123'456'789 where 987'654'321 is expected.
  ASSERT_EQ(::utimensat(AT_FDCWD, (top / "file-7").c_str(), times, 0), 0);

  // Both ways of listing must give the same answers. The unary plus turns each lambda into a plain
  // function pointer; without it the two would have different types and couldn't share this list.
  for (auto list : {+[](const fs::path& p) { return sys(p); },
                    +[](const fs::path& p) { return through_stream(p, stat_at); }}) {
    Result<std::vector<Entry>> r = list(top);
    ASSERT_TRUE(r) << r.error().full();
    std::map<std::string, Stat> got = by_name(*r);
    ASSERT_EQ(got.size(), 10'000u);
    EXPECT_FALSE(got.contains("."));
    EXPECT_FALSE(got.contains(".."));
    for (const char* name : {"file-0", "file-7", "file-49", "file-9996", "sub", "link", "pipe"}) {
      EXPECT_EQ(got[name], lstat_of(top / name)) << name;
    }
    EXPECT_TRUE(S_ISREG(got["file-49"].mode));
    EXPECT_EQ(got["file-49"].size, 49u);
    EXPECT_EQ(got["file-7"].mtime_ns, 1'600'000'000'987'654'321);
    EXPECT_TRUE(S_ISDIR(got["sub"].mode));
    EXPECT_TRUE(S_ISLNK(got["link"].mode));
    EXPECT_EQ(got["link"].size, 6u);  // the link itself, not its target
    EXPECT_TRUE(S_ISFIFO(got["pipe"].mode));
    EXPECT_EQ(got["sub"].device, lstat_of(top).device);
  }
}

TEST(Listing, AnEntryThatCannotBeExaminedCarriesItsOwnError) {
  ferrolune::testing::TempDir dir;
  for (const char* name : {"a", "bad", "c"}) std::ofstream(dir / name) << name;
  // Stands in for the status call and fails for one name only. The errno set here is the code the
  // test later expects to find in that entry's error.
  auto refuse_bad = +[](int fd, const char* name) -> Result<Stat> {
    if (std::string_view(name) == "bad") {
      errno = EIO;
      return fail_errno("statx", name);
    }
    return stat_at(fd, name);
  };
  Result<std::vector<Entry>> r = sys(dir.path(), refuse_bad);
  ASSERT_TRUE(r);
  // The entry that failed is still listed by name; only its status is missing.
  ASSERT_EQ(r->size(), 3u);
  for (const Entry& e : *r) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status.has_value(), e->name != "bad") << e->name;
    if (!e->status) {
      EXPECT_EQ(os_code(e->status.error()), EIO);
    }
  }
}

TEST(Listing, AFolderThatCannotBeListedFailsAsAWhole) {
  ferrolune::testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  struct Case {
    // The last path has a zero byte inside. A C call would stop there and list /tmp, which exists,
    // so such a path has to be refused rather than cut short.
    fs::path path;
  } cases[] = {{dir / "absent"}, {dir / "file"}, {fs::path(std::string("/tmp\0x", 6))}};
  for (const Case& c : cases) EXPECT_FALSE(sys(c.path)) << c.path;
  Result<std::vector<Entry>> empty = sys(dir / ".");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 1u);
}

TEST(Listing, TimesBeforeNineteenSeventyStayExact) {
  // Nanoseconds count forward even when the seconds are negative: -1 s plus 500'000'000 ns is half
  // a second before 1970, not one and a half.
  EXPECT_EQ(file_time_ns(-1, 500'000'000), -500'000'000);
  EXPECT_EQ(file_time_ns(0, 0), 0);
  EXPECT_EQ(file_time_ns(1, 1), 1'000'000'001);
}

}  // namespace
}  // namespace ferrolune::listing
