/*
 * Checks the item that keeps the backup key on this computer: one text with the master key on its
 * first line and, below it, an anchor for each note, written as a digest, a blank and a path. The
 * first tests take the text apart and write it again without touching a disk. The Keeper tests
 * work on a real file in a temporary home, where saving the key, writing an anchor and reading a
 * note all go through that one file. The key has to be there before an anchor can be written, and
 * the last two tests check that writers taking turns on the file lock lose no line.
 */
#include "core/state/keychain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/hex.h"
#include "base/state_names.h"
#include "core/repo/notes.h"
#include "core/state/anchor.h"
#include "platform/fd.h"
#include "tests/core/state/state_home.h"
#include "tests/support/crash.h"

namespace ferrolune::keychain {
namespace {
namespace fs = std::filesystem;
using testing::StateHome;
using testing::mode_of;

// Sixty-four characters is the exact length the item's format needs, both for the key and for a
// digest. The rows below shift a blank by one byte around that length.
const std::string kKey(64, 'a');
const std::string kDigestA(64, '1');
const std::string kDigestB(64, '2');

// Compares paths as plain strings, so the expected maps also pin how a path is spelled: a doubled
// or trailing slash left in a key would show up as a difference.
std::map<std::string, std::string> anchors_of(const KeyItem& item) {
  std::map<std::string, std::string> out;
  for (const auto& [path, digest] : item.anchors) out[path.string()] = digest;
  return out;
}

TEST(KeyItemText, Parse) {
  struct Case {
    const char* name;
    std::string text;
    std::string master;
    std::map<std::string, std::string> anchors;
  };
  // An anchor line needs 64 bytes of digest, a blank at index 64 and a path that isn't empty.
  // Digest plus blank alone is 65 bytes and gives nothing. With 63 digits the blank falls at index
  // 63, inside the digest; with 65 digits index 64 holds a digit. Both lines are dropped without
  // an error and the master still counts. Blanks inside or at the end of a path belong to it,
  // while those around the master are trimmed.
  const std::vector<Case> cases = {
      {"empty", "", "", {}},
      {"master only", kKey, kKey, {}},
      {"master and a line end", kKey + "\n", kKey, {}},
      {"trimmed master", "  " + kKey + " \t\n", kKey, {}},
      {"one anchor", kKey + "\n" + kDigestA + " /s/note", kKey, {{"/s/note", kDigestA}}},
      {"65 bytes: no path", kKey + "\n" + kDigestA + " ", kKey, {}},
      {"blank before byte 64", kKey + "\n" + kDigestA.substr(1) + "  /s/x", kKey, {}},
      {"blank after byte 64", kKey + "\n" + kDigestA + "1 /s/x", kKey, {}},
      {"spaces in the path", kKey + "\n" + kDigestA + " /s/a b  c ", kKey,
       {{"/s/a b  c ", kDigestA}}},
      {"the last of two lines wins", kKey + "\n" + kDigestA + " /s/x\n" + kDigestB + " /s//x/",
       kKey, {{"/s/x", kDigestB}}},
      {"CRLF", kKey + "\r\n" + kDigestA + " /s/x\r\n" + kDigestB + " /s/y", kKey,
       {{"/s/x", kDigestA}, {"/s/y", kDigestB}}},
      {"other lines passed over", kKey + "\n\ngarbage\n" + kDigestA + " /s/x", kKey,
       {{"/s/x", kDigestA}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyItem item = parse(c.text);
    EXPECT_EQ(item.master, c.master);
    EXPECT_EQ(anchors_of(item), c.anchors);
  }
}

// `/s/a` and `/s//a/` are one path, so the later digest replaces the earlier one and a single line
// is written. The byte 0xFF can't be UTF-8 and comes out as the replacement character EF BF BD,
// which keeps the item readable, since reading refuses text that isn't UTF-8.
TEST(KeyItemText, WrittenInPathOrderOnceEach) {
  KeyItem item = parse(kKey + "\n" + kDigestB + " /s/z\n" + kDigestA + " /s/a\n" + kDigestA +
                       " /s/b\xff\n" + kDigestB + " /s//a/");
  EXPECT_EQ(item_text(item), kKey + "\n" + kDigestB + " /s/a\n" + kDigestA + " /s/b\xEF\xBF\xBD\n" +
                                 kDigestB + " /s/z");
}

// Each test gets its own home and a fresh random key. The members are initialised in the order
// they stand, so `file` must come after `h` and `master_hex` after `keys`.
struct Keeper : ::testing::Test {
  StateHome h;
  keys::Keys keys = keys::Keys::generate();
  fs::path file = item_file(*h.home());
  std::string master_hex = hex::encode(keys.master());

  void SetUp() override { fs::create_directories(h.folder()); }
  // Callers compare the inode number to learn whether the file was written again. A failed stat is
  // recorded as a test failure and leaves the struct zeroed.
  struct stat stat_of() const {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st;
  }
};

// A missing item is an ordinary answer for reading, asking and removing, and an error only where a
// key is truly needed. `key_differs` says false here because there is no other key that a save
// could overwrite.
TEST_F(Keeper, NoItem) {
  EXPECT_EQ(read_item(h.home()).value(), std::nullopt);
  EXPECT_FALSE(has_key(h.home()).value());
  EXPECT_FALSE(key_differs(keys.master(), h.home()).value());
  EXPECT_EQ(load_keys(h.home()).error().message(), "there's no backup key on this computer");
  EXPECT_TRUE(remove(h.home()));
  anchor::KeychainAnchor anchor(h.home());
  EXPECT_EQ(anchor.read(h.folder() / "n"), std::nullopt);
  EXPECT_EQ(anchor.write(h.folder() / "n", kDigestA).error().message(),
            "there's no key on this computer to hold a note to");
  EXPECT_FALSE(fs::exists(file));  // anchors never make the item
}

// Only the user may read the key, so the modes are checked on the file and on the two folders
// above it. The file holds the bare hex with no line end after it.
TEST_F(Keeper, SavedKeyIsPrivateAndLoads) {
  ASSERT_TRUE(save_master_key(keys.master(), h.home()));
  EXPECT_EQ(file, *h.home() / ".local/share/ferrolune-keychain/com.ferrolune.key/master");
  EXPECT_EQ(StateHome::read(file), master_hex);
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(file.parent_path()), 0700);
  EXPECT_EQ(mode_of(file.parent_path().parent_path()), 0700);
  EXPECT_TRUE(has_key(h.home()).value());
  EXPECT_EQ(load_keys(h.home())->master(), keys.master());
  EXPECT_FALSE(key_differs(keys.master(), h.home()).value());
  EXPECT_TRUE(key_differs(keys::Keys::generate().master(), h.home()).value());
  ASSERT_TRUE(remove(h.home()));
  EXPECT_FALSE(has_key(h.home()).value());
}

// A stored key is compared and loaded by its value, so upper case and blanks around it do no harm.
// A save is stricter and rewrites such a text.
TEST_F(Keeper, StoredCaseAndDamage) {
  std::string upper = hex::encode_upper(keys.master());
  h.write(file, "  " + upper + "\n" + kDigestA + " /s/x");
  EXPECT_FALSE(key_differs(keys.master(), h.home()).value());
  EXPECT_EQ(load_keys(h.home())->master(), keys.master());
  // The same key in upper case is rewritten in lower case, anchors gone.
  ASSERT_TRUE(save_master_key(keys.master(), h.home()));
  EXPECT_EQ(StateHome::read(file), master_hex);

  // The first line is taken as the master whatever it holds, so a damaged one counts as a
  // different key and can't be loaded. Writing an anchor then fails and leaves the text as it was,
  // instead of building a new item around a line that isn't a key.
  h.write(file, "not a key\n" + kDigestA + " /s/x");
  EXPECT_TRUE(key_differs(keys.master(), h.home()).value());
  EXPECT_FALSE(load_keys(h.home()));
  anchor::KeychainAnchor anchor(h.home());
  EXPECT_EQ(anchor.write("/s/y", kDigestB).error().message(), "that's not a key to keep");
  EXPECT_EQ(StateHome::read(file), "not a key\n" + kDigestA + " /s/x");
}

TEST_F(Keeper, UnreadableItem) {
  // The index counts bytes of the whole item: 64 for the key, 1 for the line end, 64 for the
  // digest and 7 for ` /s/caf` put the lone byte C3 at 136. It starts a two-byte character that
  // never ends, hence \"incomplete\", while FF below can't begin one at all.
  h.write(file, kKey + "\n" + kDigestA + " /s/caf\xc3");
  Result<std::optional<std::string>> bad = read_item(h.home());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "incomplete utf-8 byte sequence from index 136");
  h.write(file, kKey + "\xff");
  EXPECT_EQ(read_item(h.home()).error().message(),
            "invalid utf-8 sequence of 1 bytes from index 64");
  // Reading an anchor has no way to report an error, so an item that can't be read looks the same
  // as one without that anchor.
  anchor::KeychainAnchor anchor(h.home());
  EXPECT_EQ(anchor.read("/s/caf"), std::nullopt);

  fs::remove(file);
  // A folder in the file's place makes reading, removing and saving fail alike, each with its own
  // message. The system's code stays on the error, and `full()` adds the cause after the message.
  fs::create_directory(file);  // the read fails with an OS error
  Result<bool> refused = has_key(h.home());
  ASSERT_FALSE(refused);
  // Each failure names the key's file, as Linux keeps the key there.
  EXPECT_EQ(refused.error().message(), "reading the backup key from " + file.string());
  EXPECT_EQ(os_code(refused.error()), EISDIR);
  EXPECT_EQ(refused.error().full().rfind("reading the backup key from " + file.string() + ": ", 0),
            0u);
  EXPECT_EQ(remove(h.home()).error().message(), "removing the backup key's file " + file.string());
  EXPECT_EQ(write_item(KeyItem{kKey, {}}, h.home()).error().message(),
            "saving the backup key to " + file.string());

  // The folder still stands in the file's way here, so getting this message and not the one about
  // saving shows that the key is checked before the disk is touched. One key is a digit short and
  // the other has 64 characters, but `g` isn't a hex digit.
  EXPECT_EQ(write_item(KeyItem{kKey.substr(1), {}}, h.home()).error().message(),
            "that's not a key to keep");
  EXPECT_EQ(write_item(KeyItem{std::string(63, 'a') + "g", {}}, h.home()).error().message(),
            "that's not a key to keep");
  EXPECT_FALSE(has_key(std::nullopt));
}

// Anchors belong to the key they were written under. Saving that key again must not drop them, or
// notes already written would read as absent; a different key starts with none.
TEST_F(Keeper, SavingTheSameKeyKeepsTheAnchorsAnotherResetsThem) {
  ASSERT_TRUE(save_master_key(keys.master(), h.home()));
  anchor::KeychainAnchor anchor(h.home());
  ASSERT_TRUE(anchor.write(h.folder() / "words-pending", kDigestA));
  ASSERT_TRUE(save_master_key(keys.master(), h.home()));
  EXPECT_EQ(anchor.read(h.folder() / "words-pending"), kDigestA);
  ASSERT_TRUE(save_master_key(keys::Keys::generate().master(), h.home()));
  EXPECT_EQ(anchor.read(h.folder() / "words-pending"), std::nullopt);
  EXPECT_EQ(read(h.home()).value()->anchors.size(), 0u);
}

TEST_F(Keeper, WritesThatChangeNothingLeaveTheFileAlone) {
  ASSERT_TRUE(save_master_key(keys.master(), h.home()));
  anchor::KeychainAnchor anchor(h.home());
  ASSERT_TRUE(anchor.write("/s/x", kDigestA));
  // An unchanged inode number therefore means that nothing was written. The three calls that
  // follow ask for what already holds: the same digest under another spelling of the path, the
  // removal of an anchor that isn't there, and the key already kept.
  ino_t before = stat_of().st_ino;  // every write replaces the file
  ASSERT_TRUE(anchor.write("/s//x/", kDigestA));
  ASSERT_TRUE(anchor.write("/s/y", std::nullopt));
  ASSERT_TRUE(save_master_key(keys.master(), h.home()));
  EXPECT_EQ(stat_of().st_ino, before);
  ASSERT_TRUE(anchor.write("/s/x", std::nullopt));
  EXPECT_NE(stat_of().st_ino, before);
  EXPECT_EQ(StateHome::read(file), master_hex);
}

TEST_F(Keeper, AnchorWriteTidiesTheText) {
  // One write puts the whole text in order: the blank before the key, the CRLF and the junk line
  // go, the later digest of `/s/x` wins, and the lines are sorted by path with no line end after
  // the last.
  h.write(file, " " + master_hex + "\r\njunk\n" + kDigestB + " /s/z\n" + kDigestA + " /s/x\n" +
                    kDigestB + " /s/x");
  anchor::KeychainAnchor anchor(h.home());
  ASSERT_TRUE(anchor.write("/s/a", kDigestA));
  EXPECT_EQ(StateHome::read(file), master_hex + "\n" + kDigestA + " /s/a\n" + kDigestB +
                                       " /s/x\n" + kDigestB + " /s/z");
}

// The older copy was written with the right keys, so the keys alone can't tell it from the current
// note. The anchor holds the digest of the note that says 200, so the copy that says 100 no longer
// matches and reads as empty.
TEST_F(Keeper, AnOlderCopyOfAnAnchoredNoteReadsAsAbsent) {
  h.keep(keys);
  anchor::KeychainAnchor anchor(h.home());
  ASSERT_TRUE(repo::write_anchored(h.folder(), "paused-until", keys, "100", anchor));
  std::string older = StateHome::read(h.folder() / "paused-until");
  ASSERT_TRUE(repo::write_anchored(h.folder(), "paused-until", keys, "200", anchor));
  EXPECT_EQ(repo::read_anchored(h.folder(), "paused-until", keys, anchor), "200");
  h.write(h.folder() / "paused-until", older);
  EXPECT_EQ(repo::read_anchored(h.folder(), "paused-until", keys, anchor), "");
  // A fresh anchor of the same home reads the same keeper.
  anchor::KeychainAnchor again(h.home());
  EXPECT_EQ(repo::read_anchored(h.folder(), "paused-until", keys, again), "");
}

// On a machine busy writing, another process can hold the lock for seconds;
// writing around it would lose that process's note, so the writer waits.
TEST_F(Keeper, AWriterWaitsForALockHeldElsewhereRatherThanWriteAroundIt) {
  h.keep(keys);
  // A flock belongs to the open file, not to the process, so a second open of the same file
  // conflicts even inside one process. That lets a thread play the part of another program.
  platform::Fd other(::open((h.folder() / names::kAnchorLock).c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  // Atomic because the writer's thread sets it while the test's own thread reads it.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    anchor::KeychainAnchor anchor(h.home());
    EXPECT_TRUE(anchor.write("/s/waited", kDigestA));
    written = true;
  });
  // Longer than writers used to wait before going on without the lock.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_FALSE(written.load());
  // Assigning an empty Fd closes the old descriptor, which releases the lock. This has to come
  // before the join, or the test would wait for a writer that is itself waiting for the lock.
  other = platform::Fd();
  writer.join();
  std::optional<KeyItem> item = read(h.home()).value();
  ASSERT_TRUE(item);
  EXPECT_EQ(anchors_of(*item), (std::map<std::string, std::string>{{"/s/waited", kDigestA}}));
}

// Each writer reads the whole item, changes a line and writes it back: two
// processes must not lose each other's lines.
TEST_F(Keeper, TwoProcessesWritingAnchorsLoseNothing) {
  // The key must be kept before the children start, as an anchor can't be written without one.
  h.keep(keys);
  constexpr int kEach = 200;
  auto writer = [&](char who) {
    // `who` is copied because it is a parameter of the outer lambda and is gone by the time the
    // child runs this one. The other captures outlive both children.
    return [&, who](int report_fd) {
      anchor::KeychainAnchor anchor(h.home());
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        // The letter and the three-digit number make 400 different paths, `/s/a000` to `/s/b199`,
        // so no write replaces another and each lost one shows in the final count.
        std::string path = fmt::format("/s/{}{:03}", who, i);
        if (!anchor.write(path, kDigestA)) ++failures;
        // The file lock is polled, so a writer that took it again at once,
        // for ever, could starve the other past the lock wait, after which
        // the other writes without it. Real writers pause between notes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // A failed expectation inside a child wouldn't reach the parent's results, so the count of
      // failures is sent back instead.
      testing::send_report(report_fd, failures);
    };
  };
  // Both children are started before either report is awaited; waiting for the first in between
  // would run them one after the other and test nothing.
  testing::CrashChild a(writer('a'));
  testing::CrashChild b(writer('b'));
  // Each reports once all its writes are done.
  EXPECT_EQ(a.report<int>(), 0);
  EXPECT_EQ(b.report<int>(), 0);
  std::optional<KeyItem> item = read(h.home()).value();
  ASSERT_TRUE(item);
  // An update lost between one writer's read and its write back would leave fewer than 400, even
  // with both children reporting no failure.
  EXPECT_EQ(item->anchors.size(), 2u * kEach);
  EXPECT_TRUE(fs::exists(h.folder() / names::kAnchorLock));
}

}  // namespace
}  // namespace ferrolune::keychain
