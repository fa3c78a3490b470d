// The agent's notes as files: a time note's tolerant reading, the first
// backup's note replaced only through a temporary that was written, and
// sealed lists that read as empty under another key or unsealed.
#include "agent/shared/agent_notes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

// Puts chosen bytes or values into a temporary folder and reads them back through the note
// functions, so each test sees what a reader makes of that content. This helper plants text the
// writers wouldn't produce, in binary mode so that no byte is changed on the way. The tests share
// no state: each makes its own folder, and the sealed lists also get freshly generated keys.
void put(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(TimeNote, ReadsTrimmedDigitsAndEverythingElseAsNever) {
  ferrolune::testing::TempDir dir;
  struct Case {
    std::string text;
    uint64_t want;
  };
  // The largest 64-bit number, 18446744073709551615, is still read; one more doesn't fit and gives
  // 0, neither wrapped nor cut to the maximum.
  const Case cases[] = {
      {"1700000000", 1700000000},
      {" 42\n", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 0},
      {"-5", 0},
      {"+", 0},
      {"", 0},
      {"42a", 0},
      {"4 2", 0},
  };
  for (const Case& c : cases) {
    put(dir.path() / "last-prune", c.text);
    EXPECT_EQ(read_time_note(dir.path(), "last-prune"), c.want) << '"' << c.text << '"';
  }
  EXPECT_EQ(read_time_note(dir.path(), "missing"), 0u);
  // A written 0 is a real "0" in the file, though it reads the same as a missing note.
  write_time_note(dir.path(), "last-full-walk", 0);
  EXPECT_EQ(read_private_note(dir.path(), "last-full-walk"), "0");
  EXPECT_EQ(fs::status(dir.path() / "last-full-walk").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FirstBackupNote, AFailedTemporaryLeavesTheNoteAsItWas) {
  ferrolune::testing::TempDir dir;
  records::FirstBackup first{.of = Id16{1}, .total = 500, .done = 20};
  ASSERT_TRUE(write_first_backup(dir.path(), first));
  EXPECT_EQ(read_first_backup(dir.path()), first);
  EXPECT_FALSE(fs::exists(dir.path() / "first-backup.tmp"));

  fs::create_directory(dir.path() / "first-backup.tmp");  // can't be written as a file
  records::FirstBackup later = first;
  // The two records differ in `done` alone, so the last read tells 20, the old note, from 400, the
  // refused one.
  later.done = 400;
  EXPECT_FALSE(write_first_backup(dir.path(), later));
  EXPECT_EQ(read_first_backup(dir.path()), first);
}

TEST(SealedListNote, ReadsBackUnderItsKeyAndAsEmptyOtherwise) {
  ferrolune::testing::TempDir dir;
  keys::Keys keys = keys::Keys::generate();
  const PathSizes large = {{"/home/a/video.mov", 2'000'000'000}, {"/home/a/disk.img", 5}};
  const PathWhys marked = {{"/home/a/build", "it's build output"}};
  write_large_files(keys, dir.path(), large);
  write_marked(keys, dir.path(), marked);
  write_unread_files(keys, dir.path(), marked);
  EXPECT_EQ(read_large_files(keys, dir.path()), large);
  EXPECT_EQ(read_marked(keys, dir.path()), marked);
  EXPECT_EQ(read_unread_files(keys, dir.path()), marked);

  keys::Keys other = keys::Keys::generate();
  EXPECT_TRUE(read_large_files(other, dir.path()).empty());
  // The key is right and the JSON well formed here; what's lacking is the seal.
  put(dir.path() / "marked", R"([["/home/a/build","plain"]])");
  EXPECT_TRUE(read_marked(keys, dir.path()).empty());
}

}  // namespace
}  // namespace ferrolune::daemon
