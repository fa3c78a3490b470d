/*
 * Checks how extended attributes are read, filtered, written back and compared, and when a file's
 * change time can be relied on. Most read tests set real attributes on temporary files; FakeSource
 * stands in for the file system where sizes or names are needed that Linux would not report.
 * Reading yields a Marked, the sorted attributes plus whether the Time Machine mark is among them.
 * The write tests pair write with astray, which lists what writing would still change, and the
 * last test covers ctime_vouches.
 */
#include "core/select/xattr.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/core/select/select_files.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::xattr::sys {
namespace {
namespace fs = std::filesystem;

using testing::write_file;

// Sets an attribute on the path itself, not on a link's target, creating or replacing it. The
// value goes by pointer and length, so it may be empty or hold NULs, while the name ends at its
// first NUL. After a failure errno tells why, which the XFS test relies on.
bool set(const fs::path& path, const std::string& name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

const std::string kMark(kTimeMachine);

// Attributes as a file system would report them, including sizes that
// Linux itself never reports (values over its 64 KiB limit).
class FakeSource final : public Source {
 public:
  std::string names;                          // the raw list, NULs as given
  std::map<std::string, std::string> values;  // absent: the value can't be read
  std::map<std::string, ssize_t> sizes;       // reported size when it differs

  // Follows the two-step use of listxattr: size 0 asks how much room is needed, and a second call
  // fills the buffer. A buffer that is too small gets a cut list here, not an error.
  ssize_t list(char* buffer, size_t size) override {
    if (size == 0) return static_cast<ssize_t>(names.size());
    names.copy(buffer, size);
    return static_cast<ssize_t>(std::min(size, names.size()));
  }
  ssize_t get(const char* name, char* buffer, size_t size) override {
    auto reported = sizes.find(name);
    auto value = values.find(name);
    if (size == 0) {
      // The made-up size wins even when there is no value, so a case can have the size query
      // succeed and the read after it fail, or report 5 bytes and then deliver 2.
      if (reported != sizes.end()) return reported->second;
      return value == values.end() ? -1 : static_cast<ssize_t>(value->second.size());
    }
    if (value == values.end()) return -1;
    value->second.copy(buffer, size);
    return static_cast<ssize_t>(std::min(size, value->second.size()));
  }
};

TEST(XattrReadTest, RealAttributesAreSortedAndFiltered) {
  testing::TempDir dir("ferrolune-xattr");
  fs::path file = dir / "file";
  write_file(file, "x");
  ASSERT_TRUE(set(file, "user.b", "2"));
  ASSERT_TRUE(set(file, "user.B", "1"));
  ASSERT_TRUE(set(file, "user.a", ""));
  ASSERT_TRUE(set(file, "user.com.apple.provenance", "p"));
  ASSERT_TRUE(set(file, "user.com.apple.lastuseddate#PS", "d"));

  Marked marked = read_marked(file);
  // Sorted by bytes, so the capital B comes before a, whatever order they were set in. The two
  // com.apple names set above are left out.
  Attributes expected{{"user.B", "1"}, {"user.a", ""}, {"user.b", "2"}};
  EXPECT_EQ(marked.attributes, expected);
  EXPECT_FALSE(marked.time_machine);
  EXPECT_FALSE(time_machine_excluded(file));

  ASSERT_TRUE(set(file, kMark, "anything"));
  marked = read_marked(file);
  EXPECT_TRUE(marked.time_machine);
  EXPECT_TRUE(time_machine_excluded(file));
  // The three from before and the mark itself, which is kept as an attribute as well as setting
  // the flag.
  EXPECT_EQ(marked.attributes.size(), 4u);
}

TEST(XattrReadTest, NothingToReadGivesAnEmptyList) {
  testing::TempDir dir("ferrolune-xattr");
  fs::path only_left_out = dir / "provenance";
  write_file(only_left_out, "x");
  ASSERT_TRUE(set(only_left_out, "user.com.apple.provenance", "p"));
  // The explicit length of 8 keeps the NUL inside the path. Passed on as a C string it would end
  // early and name /tmp/a, a different file.
  for (const fs::path& path : {only_left_out, dir / "missing", fs::path(std::string("/tmp/a\0b", 8))}) {
    Marked marked = read_marked(path);
    EXPECT_TRUE(marked.attributes.empty()) << path;
    EXPECT_FALSE(marked.time_machine) << path;
    EXPECT_FALSE(time_machine_excluded(path)) << path;
  }
}

TEST(XattrReadTest, ALinksOwnAttributesAreReadNotItsTargets) {
  testing::TempDir dir("ferrolune-xattr");
  fs::path target = dir / "target";
  write_file(target, "x");
  ASSERT_TRUE(set(target, kMark, ""));
  ASSERT_TRUE(set(target, "user.target", "t"));
  fs::path link = dir / "link";
  fs::create_symlink(target, link);
  // Only the trusted namespace may sit on a link itself (as root).
  bool own = set(link, "trusted.own", "o");

  Marked marked = read_marked(link);
  EXPECT_FALSE(marked.time_machine);
  EXPECT_FALSE(time_machine_excluded(link));
  // Without the rights to set a trusted attribute the link has none of its own, so the list must
  // be empty; either way nothing of the target may show.
  if (own) {
    EXPECT_EQ(marked.attributes, (Attributes{{"trusted.own", "o"}}));
  } else {
    EXPECT_TRUE(marked.attributes.empty());
  }
}

TEST(XattrReadTest, ValueLimitsAndOddNamesFromAFileSystem) {
  struct Case {
    const char* what;
    std::string names;
    std::map<std::string, std::string> values;
    std::map<std::string, ssize_t> sizes;
    Attributes expected;
    bool time_machine;
  };
  const std::string at_limit(kValueLimit, 'v');
  const std::string over_limit(kValueLimit + 1, 'v');
  const std::string mark_nul = kMark + std::string(1, '\0');
  // Names holding NULs are given with their length, because a plain literal would end at the first
  // one. The mark differs from other attributes: if its value is too long or can't be sized, it is
  // kept with an empty value, since its presence alone excludes the file.
  const std::vector<Case> cases{
      {"a value at the limit is kept", std::string("user.big\0", 9), {{"user.big", at_limit}}, {},
       {{"user.big", at_limit}}, false},
      {"a value over the limit is left out", std::string("user.big\0", 9), {{"user.big", over_limit}}, {}, {},
       false},
      {"an oversized mark is kept empty", mark_nul, {{kMark, over_limit}}, {}, {{kMark, ""}}, true},
      {"an unsized mark is kept empty", mark_nul, {}, {}, {{kMark, ""}}, true},
      {"an unsized attribute is left out", std::string("user.x\0", 7), {}, {}, {}, false},
      {"a value that cannot be read is left out", std::string("user.x\0", 7), {}, {{"user.x", 3}}, {}, false},
      {"a value that shrank keeps what was read", std::string("user.x\0", 7), {{"user.x", "ab"}},
       {{"user.x", 5}}, {{"user.x", "ab"}}, false},
      {"empty names are passed over, a last name may lack its NUL", std::string("\0user.a\0\0user.b", 15),
       {{"user.a", "1"}, {"user.b", "2"}}, {}, {{"user.a", "1"}, {"user.b", "2"}}, false},
      {"names that are not UTF-8 are left out", std::string("user.\xff\0user.ok\0", 15),
       {{"user.\xff", "1"}, {"user.ok", "2"}}, {}, {{"user.ok", "2"}}, false},
  };
  for (const Case& c : cases) {
    FakeSource source;
    source.names = c.names;
    source.values = c.values;
    source.sizes = c.sizes;
    Marked marked = read_marked_from(source);
    EXPECT_EQ(marked.attributes, c.expected) << c.what;
    EXPECT_EQ(marked.time_machine, c.time_machine) << c.what;
  }
}

TEST(XattrReadTest, LargestValuesOnAFileSystemThatHoldsThem) {
  testing::TempDir mount_point("ferrolune-xfs");
  // An empty result means the image could not be mounted, and the test is skipped. A result of
  // false means that a step inside went wrong, and the test fails.
  std::optional<bool> ok = testing::with_image_at(mount_point.path(), "mkfs.xfs -q", 300, [&] {
    fs::path file = mount_point / "file";
    write_file(file, "x");
    std::string at_limit(kValueLimit, 'v');
    if (!set(file, "user.big", at_limit) || !set(file, kMark, "1")) return false;
    // Linux refuses any value over 64 KiB, so a longer one never reaches us.
    if (set(file, "user.bigger", std::string(kValueLimit + 1, 'v')) || errno != E2BIG) return false;
    Marked marked = read_marked(file);
    return marked.time_machine && marked.attributes == Attributes{{"user.big", at_limit}, {kMark, "1"}};
  });
  if (!ok) GTEST_SKIP() << "this machine won't loop-mount an XFS image";
  EXPECT_TRUE(*ok);
}

TEST(XattrWriteTest, WritesWhatItCanAndRemovesNothing) {
  testing::TempDir dir("ferrolune-xattr");
  fs::path file = dir / "file";
  write_file(file, "x");
  ASSERT_TRUE(set(file, "user.kept", "k"));

  write(file, {});
  EXPECT_EQ(read_marked(file).attributes, (Attributes{{"user.kept", "k"}}));

  // The two bad names come first, to show that a failure doesn't stop the rest. The second would
  // turn into user.a if it were cut at its NUL, and the check below would then find that
  // attribute.
  write(file, {{"nonsense.namespace", "n"}, {std::string("user.a\0b", 8), "n"}, {"user.new", "v"}});
  EXPECT_EQ(read_marked(file).attributes, (Attributes{{"user.kept", "k"}, {"user.new", "v"}}));

  write(dir / "missing", {{"user.new", "v"}});  // ignored
}

// What writing the saved attributes again would change: those missing or
// holding another value, a longer or a shorter one included; what the file
// has beyond them doesn't count.
TEST(XattrWriteTest, AstrayNamesWhatWritingAgainWouldChange) {
  testing::TempDir dir("ferrolune-xattr");
  fs::path file = dir / "file";
  write_file(file, "x");
  for (const auto& [name, value] : Attributes{{"user.same", "1"},
                                              {"user.changed", "old"},
                                              {"user.longer", "abc"},
                                              {"user.shorter", "a"},
                                              {"user.extra", "e"},
                                              {"user.empty", ""}}) {
    ASSERT_TRUE(set(file, name, value)) << name;
  }
  // user.same and user.empty already match, so they are not reported; an empty value that is
  // present differs from a missing one. The result carries the saved values, such as "ab" for
  // user.longer, not the "abc" on the file.
  const Attributes saved{{"user.changed", "new"}, {"user.empty", ""},     {"user.gone", "g"},
                         {"user.longer", "ab"},   {"user.same", "1"},     {"user.shorter", "ab"}};
  EXPECT_EQ(astray(file, saved), (Attributes{{"user.changed", "new"},
                                             {"user.gone", "g"},
                                             {"user.longer", "ab"},
                                             {"user.shorter", "ab"}}));
  EXPECT_EQ(astray(file, {}), Attributes{});
  // On a missing file everything saved counts as astray, so the answer is the whole list and not
  // an error.
  EXPECT_EQ(astray(dir / "missing", {{"user.same", "1"}}), (Attributes{{"user.same", "1"}}));

  // Once written, nothing is astray.
  write(file, saved);
  // user.extra is still on the file, as write removes nothing, and it still doesn't count.
  EXPECT_EQ(astray(file, saved), Attributes{});
}

TEST(CtimeTest, VouchesByFileSystemAndDevice) {
  testing::TempDir dir("ferrolune-ctime");
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(ctime_vouches(dir.path(), st.st_dev), Vouch::Yes);  // ext4 or tmpfs
  // The caller's device number must be the one the path is on; with another, the answer is neither
  // yes nor no.
  EXPECT_EQ(ctime_vouches(dir.path(), st.st_dev + 1), Vouch::CannotTell);
  EXPECT_EQ(ctime_vouches(dir / "missing", st.st_dev), Vouch::CannotTell);
  fs::create_symlink(dir.path(), dir / "link");
  // The link leads to the very folder that got a Yes above, so the path is not followed through
  // its last link.
  EXPECT_EQ(ctime_vouches(dir / "link", st.st_dev), Vouch::CannotTell);

  struct stat proc {};
  ASSERT_EQ(::stat("/proc", &proc), 0);
  // The device matches this time, so the No comes from the kind of file system.
  EXPECT_EQ(ctime_vouches("/proc", proc.st_dev), Vouch::No);
}

}  // namespace
}  // namespace ferrolune::xattr::sys
