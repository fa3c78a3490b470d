// What a restore gives back and what it says it did, and how a listing
// shows small files and links, as a throwaway user at a terminal with no
// agent running: the backed-up folder and the folders above it come back
// with their saved modes and times, like every folder inside, and so does
// a backed-up folder restored over itself; a restore over the original
// tells the files and links it wrote from those already as saved, and puts
// back the attributes and ACLs a file lost, or says why it couldn't; a
// small file's size reads the same in every listing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <regex>

#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/save.h"
#include "tests/e2e/computer.h"
#include "tests/support/private_mount.h"

namespace ferrolune::testing {
namespace {

struct Saved {
  mode_t mode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Saved&) const = default;
};

void PrintTo(const Saved& s, std::ostream* out) {
  *out << std::oct << s.mode << std::dec << " at " << s.mtime_ns;
}

Saved saved_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_mode & 07777, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void set_time(const fs::path& p, int64_t seconds, long nanos) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class RestoredAsSaved : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  }
  fs::path docs() const { return home() / "Documents"; }
  static void write(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  int at_terminal(const std::vector<std::string>& args, std::string* screen) {
    Terminal t(*user_, args);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }
  void back_up() {
    give_home_to(*user_);
    std::string screen;
    ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  }
  // Only `folder` protected, as the person chose it.
  void protect_only(const fs::path& folder) {
    config::Config s = settings();
    s.sources = {folder};
    s.only_sources = true;
    ASSERT_TRUE(config::save(s, home()));
    ASSERT_TRUE(config::save_chosen(s, *keychain::load_keys(home()), home()));
  }
};

TEST_F(RestoredAsSaved, TheBackedUpFolderAndThoseAboveItKeepTheirModesAndTimes) {
  write(docs() / "deep/letter.txt", 100);
  set_time(docs() / "deep", 1'500'000'000, 0);
  give_home_to(*user_);
  // The home is the backed-up folder; the folder above it holds only it.
  const fs::path above = home().parent_path();
  ASSERT_EQ(::chmod(home().c_str(), 0750), 0);
  set_time(home(), 1'400'000'000, 123'456'789);
  set_time(above, 1'300'000'000, 987'654'321);
  const Saved home_then = saved_of(home()), above_then = saved_of(above),
              deep_then = saved_of(docs() / "deep");
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;

  const fs::path out = home() / "Restored";
  ASSERT_EQ(at_terminal({"restore", "--to", out.string()}, &screen), 0) << screen;
  const fs::path restored = out / home().relative_path();
  ASSERT_TRUE(fs::exists(restored / "Documents/deep/letter.txt")) << screen;
  EXPECT_EQ(saved_of(restored / "Documents/deep"), deep_then);
  EXPECT_EQ(saved_of(restored), home_then);
  // Restored folders stay open to their owner, who is restoring them.
  EXPECT_EQ(saved_of(out / above.relative_path()),
            (Saved{above_then.mode | 0700, above_then.mtime_ns}));
}

TEST_F(RestoredAsSaved, ARestoreOverTheOriginalTellsWrittenFromAlreadyAsSaved) {
  write(docs() / "changed.txt", 5'000);
  write(docs() / "same.txt", 100);
  write(docs() / "also the same.txt", 100);
  back_up();
  write(docs() / "changed.txt", 4'000);
  give_home_to(*user_);

  // Over the original: everything the backup holds is found where it was
  // saved, up to the folders at the top of the disk, which aren't the
  // user's to change.
  std::string screen;
  ASSERT_EQ(at_terminal({"restore", "--to", "/"}, &screen), 0) << screen;
  const std::regex some(
      R"(Restored 1 file, 5 KB; 1 that was there was replaced; \d+ files were already as saved\.\r\n)");
  EXPECT_TRUE(std::regex_match(summary_of(screen), some)) << screen;
  EXPECT_EQ(fs::file_size(docs() / "changed.txt"), 5'000u);

  ASSERT_EQ(at_terminal({"restore", "--to", "/"}, &screen), 0) << screen;
  const std::regex none(R"(All \d+ files were already as saved, so nothing was written\.\r\n)");
  EXPECT_TRUE(std::regex_match(summary_of(screen), none)) << screen;

  // One folder over itself.
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--to", home().string()}, &screen), 0)
      << screen;
  EXPECT_EQ(summary_of(screen), "All 3 files were already as saved, so nothing was written.\r\n");
  fs::remove(docs() / "same.txt");
  ASSERT_EQ(at_terminal({"restore", (docs() / "same.txt").string(), "--to", docs().string()},
                        &screen),
            0)
      << screen;
  EXPECT_EQ(summary_of(screen), "Restored 1 file, 0 KB.\r\n");
  ASSERT_EQ(at_terminal({"restore", (docs() / "same.txt").string(), "--to", docs().string()},
                        &screen),
            0)
      << screen;
  EXPECT_EQ(summary_of(screen), "The 1 file was already as saved, so nothing was written.\r\n");
}

// A protected folder restored over itself, a file gone and the folder
// changed since: what is gone comes back, the folder takes back its saved
// mode and time as a whole restore gives them, and the links found as
// saved are told with the files found as saved.
TEST_F(RestoredAsSaved, AProtectedFolderRestoredOverItself) {
  write(docs() / "letter.txt", 2'000);
  write(docs() / "notes/todo.txt", 50);
  for (const char* name : {"one", "two", "three"}) {
    fs::create_symlink("letter.txt", docs() / fmt::format("to {}", name));
  }
  ASSERT_EQ(::chmod(docs().c_str(), 0750), 0);
  set_time(docs(), 1'400'000'000, 5);
  const Saved then = saved_of(docs());
  protect_only(docs());
  back_up();
  fs::remove(docs() / "letter.txt");
  ASSERT_EQ(::chmod(docs().c_str(), 0755), 0);

  std::string screen;
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--to", docs().string()}, &screen), 0)
      << screen;
  EXPECT_EQ(summary_of(screen),
            "Restored 1 file, 2 KB; 1 file and 3 links were already as saved.\r\n");
  EXPECT_EQ(fs::file_size(docs() / "letter.txt"), 2'000u);
  EXPECT_EQ(saved_of(docs()), then);
}

// An access ACL as the system keeps it in its attribute: the owner reads
// and writes, `uid` and everyone else read.
std::string acl_letting_read(uint32_t uid) {
  std::string acl;
  auto put = [&](uint32_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the format's version
  const uint32_t none = 0xffffffff;
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  // The owner, one other user, the group, the mask, everyone else.
  for (const Entry& e : {Entry{0x01, 6, none}, Entry{0x02, 4, uid}, Entry{0x04, 4, none},
                         Entry{0x10, 4, none}, Entry{0x20, 4, none}}) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return acl;
}

std::string attribute(const fs::path& p, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(p.c_str(), name, value, sizeof value);
  return n < 0 ? "none" : std::string(value, static_cast<size_t>(n));
}

// A file's extended attribute or its ACL removed, then restored over
// itself: the attribute comes back and the file counts as restored, not as
// already as saved. A read-only file, which takes no attribute of its
// user's while it stays read-only, gets it back where it is too, its data
// untouched (the backup's data can't be read meanwhile) and its mode as it
// was. Where the disk has no room for the attribute, the restore says so.
TEST_F(RestoredAsSaved, AnAttributeOrAnAclLostComesBackOverTheOriginal) {
  const std::string acl = acl_letting_read(12'345);
  struct Tagged {
    const char* name;
    const char* attribute;
    std::string value;
    mode_t mode;
  };
  const Tagged tagged[] = {{"tagged.txt", "user.colour", "blue", 0644},
                           {"shared.txt", "system.posix_acl_access", acl, 0644},
                           {"read-only.txt", "user.colour", "green", 0444}};
  for (const Tagged& t : tagged) {
    const fs::path file = docs() / t.name;
    write(file, 2'000);
    ASSERT_EQ(::chmod(file.c_str(), t.mode), 0);
    ASSERT_EQ(::lsetxattr(file.c_str(), t.attribute, t.value.data(), t.value.size(), 0), 0) << t.name;
  }
  write(docs() / "plain.txt", 2'000);
  back_up();
  for (const Tagged& t : tagged) {
    ASSERT_EQ(::lremovexattr((docs() / t.name).c_str(), t.attribute), 0) << t.name;
  }

  // The files' data is out of reach: none of them is to be written.
  const fs::path data = home() / "Backups/ferrolune/packs/hot";
  ASSERT_EQ(::chmod(data.c_str(), 0), 0);
  std::string screen;
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--to", home().string()}, &screen), 0)
      << screen;
  EXPECT_EQ(summary_of(screen), "Restored 3 files, 6 KB; 1 file was already as saved.\r\n");
  for (const Tagged& t : tagged) {
    EXPECT_EQ(attribute(docs() / t.name, t.attribute), t.value) << t.name;
    EXPECT_EQ(saved_of(docs() / t.name).mode, t.mode) << t.name;
  }
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--to", home().string()}, &screen), 0)
      << screen;
  EXPECT_EQ(summary_of(screen), "All 4 files were already as saved, so nothing was written.\r\n");
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);

  // On a disk whose room for attributes is used up.
  SmallDisk disk;
  if (auto refused = disk.mount("4m", user_->uid(), user_->gid(), "nr_inodes=64")) {
    GTEST_SKIP() << *refused;
  }
  if (!takes_user_attributes(disk.path())) GTEST_SKIP() << "a tmpfs here keeps no user attributes";
  ASSERT_EQ(at_terminal({"restore", docs().string(), "--to", disk.path().string()}, &screen), 0)
      << screen;
  const fs::path copy = disk.path() / "Documents/tagged.txt";
  ASSERT_EQ(::lremovexattr(copy.c_str(), "user.colour"), 0) << screen;
  use_up_attribute_room(disk.path());
  EXPECT_EQ(at_terminal({"restore", docs().string(), "--to", disk.path().string()}, &screen), 1);
  EXPECT_EQ(screen, "Error: 3 files restored, but 1 file couldn't be:\r\n  " + copy.string() +
                        ": putting back its attribute user.colour: the disk that holds " +
                        disk.path().string() +
                        " is full. Free up some space there, or restore somewhere else\r\n");
}

// A small file's size reads the same wherever it is shown: in bytes, as
// `ls` shows it, in `versions`, `search` and `activity` too; and `versions`
// says what its number and its time are.
TEST_F(RestoredAsSaved, ASmallFilesSizeReadsTheSameWhereverItIsShown) {
  const fs::path todo = docs() / "todo.txt";
  write(todo, 7);
  back_up();
  std::string screen;
  ASSERT_EQ(at_terminal({"ls", docs().string()}, &screen), 0) << screen;
  EXPECT_EQ(screen, "   7 bytes  todo.txt\r\n");
  ASSERT_EQ(at_terminal({"versions", todo.string()}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_match(
      screen, std::regex(R"(The number is the newest snapshot that holds each version, as )"
                         R"(`--at` takes it\.\r\n)"
                         R"(     1  first saved (just now {8}|\d+ minutes? ago +)    7 bytes  )"
                         R"(this is the current version\r\n)")))
      << screen;
  ASSERT_EQ(at_terminal({"search", "todo.txt"}, &screen), 0) << screen;
  EXPECT_EQ(screen, "   7 bytes  " + todo.string() + "\r\n");
  ASSERT_EQ(at_terminal({"activity"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("    saved " + todo.string() + " (7 bytes)\r\n"), std::string::npos)
      << screen;
}

TEST_F(RestoredAsSaved, LsShowsSmallFilesInBytesAndLinksWithTheirTargets) {
  write(docs() / "note.txt", 312);
  write(docs() / "one.txt", 1);
  write(docs() / "empty.txt", 0);
  write(docs() / "big.bin", 12'000);
  fs::create_symlink("note.txt", docs() / "to note");
  fs::create_symlink("/no/such/place", docs() / "dangling");
  back_up();
  std::string screen;
  ASSERT_EQ(at_terminal({"ls", docs().string()}, &screen), 0) << screen;
  EXPECT_EQ(screen,
            "     12 KB  big.bin\r\n"
            "   0 bytes  dangling -> /no/such/place\r\n"
            "   0 bytes  empty.txt\r\n"
            " 312 bytes  note.txt\r\n"
            "    1 byte  one.txt\r\n"
            "   0 bytes  to note -> note.txt\r\n");
}

}  // namespace
}  // namespace ferrolune::testing
