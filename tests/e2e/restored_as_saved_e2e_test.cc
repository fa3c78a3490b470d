// What a restore gives back and what it says it did, and how a listing
// shows small files and links, as a throwaway user at a terminal with no
// agent running: the backed-up folder and the folders above it come back
// with their saved modes and times, like every folder inside, and so does
// a backed-up folder restored over itself; a restore over the original
// tells the files and links it wrote from those already as saved; a small
// file's size reads the same in every listing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/save.h"
#include "tests/e2e/computer.h"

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
