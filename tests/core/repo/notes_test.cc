/*
 * Checks how small state files are written, sealed and read back, and how a reader tells a note it
 * may believe from one it may not. The layers build on each other: write_atomic replaces a file
 * whole, write_note seals the text under the note's name, and write_anchored also leaves a digest
 * with an anchor outside the folder. Reads report a note they can't accept as the empty text, not
 * as an error, so the tests damage files behind the API's back and expect "". The last tests cover
 * the line format of former computers, object names, and the difference between seen and listed
 * names.
 */
#include "core/repo/notes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/random.h"
#include "base/state_names.h"
#include "core/repo/catch_up.h"
#include "core/repo/state_folder.h"
#include "platform/clock.h"
#include "tests/support/corrupt.h"
#include "tests/support/files.h"
#include "tests/support/memory_anchor.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using testing::MemoryAnchor;
using testing::mode_of;
using testing::TempDir;

// Reads the raw bytes past any unsealing, so tests can compare what is really on disk. A file that
// can't be opened gives empty bytes, not a failure.
Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Overwrites in place, going round both the seal and the anchor, which is how the tests plant
// damaged or outdated files. The stream is a temporary, so the bytes are flushed and the file
// closed by the end of the statement.
void put_file(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The folder is initialised from the temporary directory and must stay declared after it. Each
// test gets its own key set, so a note sealed in one test can't open in another.
struct Notes : ::testing::Test {
  TempDir dir;
  fs::path folder = dir.path();
  keys::Keys keys = keys::Keys::generate();
};

TEST_F(Notes, WriteAtomicReplacesWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(write_atomic(folder, "note", as_bytes("first, and longer")));
  // The second text is shorter on purpose: writing over the old file without replacing it would
  // leave the tail of the first text behind.
  ASSERT_TRUE(write_atomic(folder, "note", as_bytes("second")));
  EXPECT_EQ(file_bytes(folder / "note"),
            Bytes(as_bytes("second").begin(), as_bytes("second").end()));
  EXPECT_FALSE(fs::exists(folder / "note.tmp"));
  EXPECT_EQ(mode_of(folder / "note"), 0600);
}

TEST_F(Notes, FailedWriteAtomicKeepsTheOldFile) {
  ASSERT_TRUE(write_note(folder, "high-seq", keys, "7"));
  // A folder squats on the temporary's name, so the write fails before anything could take the
  // place of the old note, and the reader below still finds "7".
  fs::create_directory(folder / "high-seq.tmp");  // the temporary can't be opened
  auto r = write_note(folder, "high-seq", keys, "8");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has<OsError>());
  EXPECT_EQ(read_note(folder, "high-seq", keys), "7");
}

TEST_F(Notes, WritePrivateMakesAPrivateFileAndTruncates) {
  ASSERT_TRUE(write_private(folder / "last-check", as_bytes("a longer first text")));
  ASSERT_TRUE(write_private(folder / "last-check", as_bytes("2")));
  EXPECT_EQ(file_bytes(folder / "last-check"), Bytes{'2'});
  EXPECT_EQ(mode_of(folder / "last-check"), 0600);
}

TEST_F(Notes, SealedNoteRoundTripsAndIsNotPlainText) {
  ASSERT_TRUE(write_note(folder, "computer", keys, "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(read_note(folder, "computer", keys), "0123456789abcdef0123456789abcdef");
  // Sealing adds 48 bytes to the 32 of text, so the file is 80 bytes long. A change of this
  // overhead changes the format on disk.
  EXPECT_EQ(file_bytes(folder / "computer").size(), 32u + 48u);
  ASSERT_TRUE(write_note(folder, "empty", keys, ""));
  EXPECT_EQ(read_note(folder, "empty", keys), "");
}

// Everything that keeps a sealed note from opening reads as the empty text.
TEST_F(Notes, DamagedSealedNotesReadAsEmpty) {
  const std::string text = "42";
  struct Case {
    // The damage is done to the note "high-seq"; read_as is the name it is then read under, and
    // other_keys reads it with a key set that didn't seal it.
    const char* what;
    std::function<void(const fs::path& file)> damage;
    std::string read_as = "high-seq";
    bool other_keys = false;
  };
  std::vector<Case> cases = {
      {"missing", [](const fs::path& f) { fs::remove(f); }},
      {"copied to another name",
       [&](const fs::path& f) { fs::copy_file(f, folder / "known-snapshots"); }, "known-snapshots"},
      {"cut by one byte",
       [](const fs::path& f) {
         Bytes b = file_bytes(f);
         b.pop_back();
         put_file(f, b);
       }},
      {"one bit flipped", [](const fs::path& f) { testing::flip_in_file(f, 40); }},
      {"empty file", [](const fs::path& f) { put_file(f, {}); }},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
      {"a pipe in its place",
       [](const fs::path& f) {
         fs::remove(f);
         // Opening a pipe for reading normally waits for a writer, and there is none here. A
         // reader that opened it that way would hang the test, not fail it.
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       }},
      {"opened under another key set", [](const fs::path&) {}, "high-seq", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left a folder or a pipe here, and remove_all takes either. The
    // second name must go too, since copy_file fails when its target exists.
    fs::remove_all(folder / "high-seq");
    fs::remove_all(folder / "known-snapshots");
    ASSERT_TRUE(write_note(folder, "high-seq", keys, text));
    c.damage(folder / "high-seq");
    keys::Keys others = keys::Keys::generate();
    EXPECT_EQ(read_note(folder, c.read_as, c.other_keys ? others : keys), "");
  }
}

TEST_F(Notes, NoteThatIsNotUtf8ReadsAsEmpty) {
  // In UTF-8 the byte 0xe9 opens a three-byte sequence, and here nothing follows it.
  const Bytes latin1 = {'c', 'a', 'f', 0xe9};
  // Sealed by hand under the right name and keys, so the seal opens and the text itself is what
  // gets the note refused.
  ASSERT_TRUE(write_atomic(folder, "skipped", keys.seal_local("skipped", latin1)));
  EXPECT_EQ(read_note(folder, "skipped", keys), "");
}

TEST_F(Notes, AnchoredNoteReadsOnlyAsItsLatestCopyInItsPlace) {
  MemoryAnchor anchor;
  ASSERT_TRUE(write_anchored(folder, "paused-until", keys, "100", anchor));
  // These bytes carry a good seal for the right name and keys. When they come back below, the
  // anchor's digest is what tells them from the latest copy.
  Bytes older = file_bytes(folder / "paused-until");
  ASSERT_TRUE(write_anchored(folder, "paused-until", keys, "200", anchor));
  EXPECT_EQ(read_anchored(folder, "paused-until", keys, anchor), "200");

  // An earlier copy of its own file put back: rolled back, so absent.
  put_file(folder / "paused-until", older);
  EXPECT_EQ(read_anchored(folder, "paused-until", keys, anchor), "");

  // The current file moved into another folder: the anchor keeps its path.
  ASSERT_TRUE(write_anchored(folder, "paused-until", keys, "300", anchor));
  fs::create_directory(folder / "elsewhere");
  // Contents, file name and keys all match here and the folder alone differs, so the refusal has
  // to come from the path the anchor keeps.
  fs::copy_file(folder / "paused-until", folder / "elsewhere" / "paused-until");
  EXPECT_EQ(read_anchored(folder / "elsewhere", "paused-until", keys, anchor), "");

  // Renamed: neither the digest's path nor the seal's name fits.
  fs::rename(folder / "paused-until", folder / "settings-chosen");
  EXPECT_EQ(read_anchored(folder, "settings-chosen", keys, anchor), "");
  EXPECT_EQ(read_anchored(folder, "paused-until", keys, anchor), "");
}

TEST_F(Notes, AnchoredNoteWithoutAKeptDigestReadsAsEmpty) {
  MemoryAnchor anchor;
  // write_note seals the text but tells the anchor nothing. A good seal is therefore not enough
  // for read_anchored, which needs a digest to compare with.
  ASSERT_TRUE(write_note(folder, "paused-until", keys, "100"));
  EXPECT_EQ(read_anchored(folder, "paused-until", keys, anchor), "");
}

TEST_F(Notes, RefusedAnchorLeavesTheFileAsItWas) {
  MemoryAnchor anchor;
  ASSERT_TRUE(write_anchored(folder, "settings-chosen", keys, "old", anchor));
  // The whole sealed file is kept, not its text, so that even resealing the same text during the
  // refused write would show.
  Bytes before = file_bytes(folder / "settings-chosen");
  anchor.refuse_writes(true);
  EXPECT_FALSE(write_anchored(folder, "settings-chosen", keys, "new", anchor));
  EXPECT_EQ(file_bytes(folder / "settings-chosen"), before);
  // A refused anchor must stop the removal before the file is touched. Otherwise the note would be
  // gone while its digest stayed behind.
  EXPECT_FALSE(remove_anchored(folder, "settings-chosen", anchor));
  EXPECT_TRUE(fs::exists(folder / "settings-chosen"));
  anchor.refuse_writes(false);
  // The refused write and removal left the old digest in place as well, so file and anchor still
  // agree.
  EXPECT_EQ(read_anchored(folder, "settings-chosen", keys, anchor), "old");
}

TEST_F(Notes, RemovedAnchoredNoteCanBeWrittenAgain) {
  MemoryAnchor anchor;
  ASSERT_TRUE(write_anchored(folder, "paused-by-others", keys, "yes", anchor));
  Bytes kept = file_bytes(folder / "paused-by-others");
  ASSERT_TRUE(remove_anchored(folder, "paused-by-others", anchor));
  EXPECT_FALSE(fs::exists(folder / "paused-by-others"));
  // Removal clears the digest along with the file; that is why the old copy put back below finds
  // nothing to match and reads as absent.
  EXPECT_EQ(anchor.kept(), 0u);
  EXPECT_TRUE(remove_anchored(folder, "paused-by-others", anchor));  // already gone

  put_file(folder / "paused-by-others", kept);  // an old copy comes back
  EXPECT_EQ(read_anchored(folder, "paused-by-others", keys, anchor), "");
  // The leftover file doesn't block a new write, which replaces it and gives the anchor a fresh
  // digest.
  ASSERT_TRUE(write_anchored(folder, "paused-by-others", keys, "yes", anchor));
  EXPECT_EQ(read_anchored(folder, "paused-by-others", keys, anchor), "yes");
}

TEST(FormerComputers, LinesAreReadAsTheirIdAndTime) {
  const uint64_t now = 1'700'000'000;
  struct Case {
    const char* text;
    FormerComputers want;
  };
  // The time is what follows the last space, so "a b 7" is the id "a b" at 7. If that part isn't a
  // whole number that fits 64 bits, the entire line becomes the id and takes the time passed in:
  // "aaaa 1x" is kept as it stands, dated now. Blank lines are skipped, and a line may end in a
  // carriage return.
  const std::vector<Case> cases = {
      {"", {}},
      {"aaaa 12", {{"aaaa", 12}}},
      {"aaaa", {{"aaaa", now}}},
      {"aaaa +12", {{"aaaa", 12}}},
      {"aaaa 12\r\nbbbb 13\n", {{"aaaa", 12}, {"bbbb", 13}}},
      {"aaaa 12\r\nbbbb 13\r", {{"aaaa", 12}, {"bbbb", 13}}},  // last line end cut short
      {"aaaa -1", {{"aaaa -1", now}}},
      {"aaaa 1x", {{"aaaa 1x", now}}},
      {"aaaa 99999999999999999999", {{"aaaa 99999999999999999999", now}}},
      {"aaaa ", {{"aaaa ", now}}},
      {"a b 7", {{"a b", 7}}},
      {"aaaa 1\n\nbbbb 2", {{"aaaa", 1}, {"bbbb", 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_former_computers(c.text, now), c.want) << c.text;
  }
}

TEST_F(Notes, FormerComputersAreWrittenSortedAndReadBack) {
  FormerComputers map = {{"bbbb", 5}, {"aaaa", 40}, {"aaab", 3}};
  // Sorted by id, not by time, with no line end after the last entry.
  EXPECT_EQ(format_former_computers(map), "aaaa 40\naaab 3\nbbbb 5");
  ASSERT_TRUE(write_former_computers(folder, keys, map));
  EXPECT_EQ(read_note(folder, names::note::kFormerComputers, keys), "aaaa 40\naaab 3\nbbbb 5");
  EXPECT_EQ(read_former_computers(folder, keys), map);
  keys::Keys others = keys::Keys::generate();
  EXPECT_TRUE(read_former_computers(folder, others).empty());
}

// A line without its time counts from when the note was written, the same
// at every reading: from each reading, every later snapshot of that
// computer would count as this one's.
TEST_F(Notes, AFormerComputerWithoutATimeCountsFromTheNotesWriting) {
  ASSERT_TRUE(write_note(folder, names::note::kFormerComputers, keys, "aaaa\nbbbb 7"));
  // Access time first, then modification time. It is set after the note is written, since writing
  // would move it again.
  const timespec written[2] = {{1'650'000'000, 0}, {1'650'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / names::note::kFormerComputers).c_str(), written, 0), 0);
  // The reader's clock runs 50,000,000 seconds ahead of the file's time, so a fallback to the
  // current time would give 1,700,000,000 and fail.
  platform::FakeClock later{1'700'000'000};
  EXPECT_EQ(read_former_computers(folder, keys, later),
            (FormerComputers{{"aaaa", 1'650'000'000}, {"bbbb", 7}}));
}

TEST(ObjectNames, OnlyTheLastPartCounts) {
  const std::string name = random::new_name();
  EXPECT_TRUE(is_object_name(name)) << name;
  EXPECT_NE(random::new_name(), name);
  // A name is exactly 32 lowercase hex digits after the last slash. One digit more or less, a
  // capital, a "g" or a suffix rules it out.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0123456789abcdef0123456789abcdef", true},
      {"snapshots/0123456789abcdef0123456789abcdef", true},
      {"0123456789abcdef0123456789abcdef/x", false},
      {"0123456789abcdef0123456789abcdeF", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false},
      {"snapshots/0123456789abcdef0123456789abcdef.taken-back", false},
      {"0123456789abcdef0123456789abcdeg", false},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(is_object_name(key), want) << key;
}

TEST(GoneFrom, NamesSeenButNoLongerListed) {
  std::vector<store::ObjectInfo> listing = {
      {"index/aaaa", 1, {}}, {"index/cccc", 1, {}}, {"dddd", 1, {}}};
  // Listed keys are compared by their last part, so "aaaa" is found under "index/aaaa", while the
  // prefix "index" is no object's name and counts as gone.
  auto gone = gone_from(listing, {"aaaa", "bbbb", "dddd", "index"});
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"bbbb", "index"}));
}

}  // namespace
}  // namespace ferrolune::repo
