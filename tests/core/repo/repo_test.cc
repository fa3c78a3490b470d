/*
 * Exercises creating and opening a backup on a real local store in a temporary folder, and checks
 * what an opening leaves in storage and in the state folder. The fixture shares one store, one set
 * of keys, one state folder and one fake clock, so a test can plant objects or notes, open, and
 * read back the result. Wrapping stores inject failures at a chosen call. An opening holds the
 * state folder's lock, so a handle has to go before the next opening, and several failure tests
 * end by locking the folder themselves to show that nothing was left held.
 */
#include "core/repo/repo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/random.h"
#include "core/index/segment_object.h"
#include "core/repo/lease.h"
#include "core/store/local.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/forwarding_store.h"
#include "tests/support/key_copy.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Host ids in the form `host_id` returns, 32 lowercase hex digits. Passing different ones to
// `open` plays the same state folder turning up on different machines.
const std::string kMacA(32, 'a');
const std::string kMacB(32, 'b');
const std::string kMacC(32, 'c');

// Compared word for word with what `init` answers when storage holds `config` and no snapshot.
// With an object under `snapshots/` as well, the answer is only its first few words, "a backup
// already exists here".
const char kNothingYet[] =
    "a backup already exists here, with nothing in it yet. If a setup that didn't finish left "
    "it, remove the one object called `config` from there, or choose another place. If it's "
    "another computer's, use `ferrolune recover` and its 24 words";

// An opening that went through every step, its handle let go at once.
void expect_opened(const Result<Repo::Ref>& r) { ASSERT_TRUE(r) << r.error().full(); }

using ferrolune::testing::copy_of;

// Creates the missing parent folders first, because an output stream does not. A file already at
// `p` is replaced, which the host id test uses to try one path with several contents.
void make_file(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Passes everything to another store, but the first get of `config` first
// lets another computer create its own backup in its place and then fails:
// what a creation may meet between writing `config` and opening it.
class Overtaken final : public ferrolune::testing::ForwardingStore {
 public:
  Overtaken(std::shared_ptr<store::Store> inner, Bytes theirs)
      : ForwardingStore(std::move(inner)), theirs_(std::move(theirs)) {}
  Result<Bytes> get(std::string_view key) override {
    // Only the first get of `config` is tampered with. The flag is set before the failure, so any
    // later get passes through and sees the other computer's object, as a cleanup that looks
    // before it deletes would need.
    if (key != kConfigKey || overtaken_) return inner_->get(key);
    overtaken_ = true;
    control::Control control;
    // Written straight to the inner store, so the replacement is already in place when the caller
    // learns that its get failed.
    FL_CHECK(inner_->put(kConfigKey, theirs_, pack::Tier::Meta, control));
    return fail("storage went away for a moment");
  }

 private:
  Bytes theirs_;
  bool overtaken_ = false;
};

struct RepoTest : ::testing::Test {
  // Members are initialised before this body runs, so the local store is opened on `root` before
  // that folder exists.
  RepoTest() { fs::create_directory(root); }

  // Hands over a copy of the keys, so the fixture's own stay usable for sealing objects and
  // reading notes afterwards. No host is passed, unlike in `open`, which names one.
  Result<Repo::Ref> init() { return Repo::init(store, copy_of(keys), state, clock); }
  Result<Repo::Ref> open(const std::string& host = kMacA) {
    return Repo::open_on(store, copy_of(keys), state, host, clock);
  }
  Result<Repo::Ref> open_with(const keys::Keys& k, const std::string& host = kMacA) {
    return Repo::open_on(store, copy_of(k), state, host, clock);
  }
  // Puts a `config` of our own making, sealed with `k`.
  void plant_config(std::string_view json, const keys::Keys& k) {
    // Takes raw JSON so that tests can plant text `init` would not write, such as a config without
    // its id. A put over an existing `config` replaces it.
    control::Control control;
    ASSERT_TRUE(
        store->put(kConfigKey, k.seal(kConfigKind, as_bytes(json)), pack::Tier::Meta, control));
  }
  void plant_config(uint32_t version) {
    // The doubled braces are literal braces to the formatter. The repo id is new at each call, so
    // two planted configs differ in more than their version.
    plant_config(
        fmt::format(R"({{"version":{},"repo_id":"{}","created_unix":5}})", version, random::new_name()),
        keys);
  }
  // The computer id that the state folder holds after an opening on `host`.
  std::string id_after_open(const std::string& host) {
    // The handle is a temporary that is gone when this statement ends, so a following call can
    // open the same folder again.
    expect_opened(open(host));
    return note(note::kComputer);
  }
  // A note that was never written reads as an empty string; the unknown host test relies on this
  // for `kThisMac` and `kCopiedFrom`.
  std::string note(std::string_view name) { return read_note(state, name, keys); }
  void write(std::string_view name, std::string_view text) {
    ASSERT_TRUE(write_note(state, name, keys, text));
  }

  // The order of these members matters: `root` and `state` are built from `dir`, and `store` from
  // `root`, and members are initialised in the order they are declared.
  TempDir dir;
  fs::path root = dir / "backup";
  // Not created here, so openings have to make the whole path. Tests that write notes before any
  // opening create it themselves.
  fs::path state = dir / "home" / "Library" / "Application Support" / "Ferrolune";
  std::shared_ptr<store::Store> store = store::local::open(root, false);
  keys::Keys keys = keys::Keys::generate();
  // The start time shows up in what is recorded: `created_unix` after `init` is exactly this
  // number, and the cloning test counts its seconds from it.
  platform::FakeClock clock{1'700'000'000};
};

TEST_F(RepoTest, InitThenOpenWithTheRightKey) {
  expect_opened(init());
  const std::string computer = note(note::kComputer);
  EXPECT_TRUE(is_object_name(computer)) << computer;

  auto sealed = store->get(kConfigKey);
  ASSERT_TRUE(sealed);
  auto config = json::deserialize_json<RepoConfig>(as_text(*keys.open(kConfigKind, *sealed)));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->version, 2u);
  EXPECT_TRUE(is_object_name(config->repo_id));
  EXPECT_EQ(config->created_unix, 1'700'000'000);

  // Opens without naming a host, so the machine's real id is what ends up in `kThisMac`. The
  // computer id must be the one `init` made, not a new one.
  expect_opened(Repo::open(store, copy_of(keys), state, clock));
  EXPECT_EQ(note(note::kComputer), computer);
  EXPECT_EQ(note(note::kThisMac), host_id());
}

TEST_F(RepoTest, AHeldFolderIsRefusedUntilItsLockGoes) {
  plant_config(2);
  {
    // Held until the end of this block; the opening after it succeeds only because the lock has
    // gone by then.
    auto first = lock(state);
    ASSERT_TRUE(first);
    auto second = open();
    ASSERT_FALSE(second);
    ASSERT_TRUE(second.error().is<ForGood>());
    EXPECT_EQ(second.error().root_as<ForGood>()->reason, ForGood::Reason::LockHeld);
    EXPECT_EQ(second.error().message(),
              "another Ferrolune process is using this backup. Try again when it's done");
  }
  expect_opened(open());
  // The failed opening let its lock go.
  EXPECT_TRUE(lock(state));
}

TEST_F(RepoTest, OpenAcceptsEveryVersionUpToItsOwn) {
  for (uint32_t version : {0u, 1u, 2u}) {
    SCOPED_TRACE(version);
    plant_config(version);
    expect_opened(open());
  }
}

TEST_F(RepoTest, OpeningFailuresSayWhy) {
  keys::Keys stranger = keys::Keys::generate();
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;
    std::optional<ForGood::Reason> for_good;
  };
  // A case without a reason must not be marked `ForGood`. The last config is sealed with the right
  // key, so it opens and then fails to parse: its JSON is 30 characters long, and column 30 is the
  // closing brace, where the missing field is noticed.
  std::vector<Case> cases = {
      {"empty store", [] {}, "no backup found here", {}},
      {"another key's backup",
       [&] { plant_config(R"({"version":2,"repo_id":"x","created_unix":1})", stranger); },
       "this key doesn't open this backup", ForGood::Reason::WrongKey},
      {"a newer format", [&] { plant_config(3); }, "this backup needs a newer version of Ferrolune",
       ForGood::Reason::NewerVersion},
      {"a config missing its id",
       [&] { plant_config(R"({"version":2,"created_unix":1})", keys); },
       "missing field `repo_id` at line 1 column 30",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case planted. In the first round there is nothing to remove, and
    // that has to succeed too.
    ASSERT_TRUE(store->remove(kConfigKey));
    c.plant();
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().is<ForGood>(), c.for_good.has_value());
    if (c.for_good) {
      EXPECT_EQ(r.error().root_as<ForGood>()->reason, *c.for_good);
    }
    // Nothing is left held: the folder can be locked again at once.
    EXPECT_TRUE(lock(state));
  }
}

// `config` holds nothing the data needs: when it no longer opens but other
// objects do with the same key, the backup opens as it is, and nothing is
// written to mend it.
TEST_F(RepoTest, ADamagedConfigDoesNotLockTheBackupAway) {
  keys::Keys stranger = keys::Keys::generate();
  const std::string name = random::new_name();
  struct Case {
    const char* what;
    const keys::Keys* sealer;  // whose object lies beside `config`, if any
    std::string_view prefix;
    std::string_view kind;
    std::function<void(Bytes&)> damage;
    bool opens;
  };
  // Three kinds of damage: one flipped bit in the middle, a cut to 20 bytes, and no bytes at all.
  // Each leaves an object named `config` in place, so the store still finds it.
  const auto flip = [](Bytes& b) { b[b.size() / 2] ^= 0x04; };
  const auto cut = [](Bytes& b) { b.resize(20); };
  const auto empty = [](Bytes& b) { b.clear(); };
  // An object vouches for the key only if it opens with that key as a snapshot, a segment or a
  // lease. A marker sealed with the right key under the snapshots prefix is not enough, nor is a
  // snapshot sealed by a stranger.
  const Case cases[] = {
      {"flipped, a snapshot opens", &keys, kSnapshotsPrefix, kSnapshotKind, flip, true},
      {"cut short, a segment opens", &keys, index::kSegmentPrefix, index::kSegmentKind, cut, true},
      {"empty, a lease opens", &keys, lease::kLeasePrefix, lease::kLeaseKind, empty, true},
      {"flipped, only another key's objects", &stranger, kSnapshotsPrefix, kSnapshotKind, flip,
       false},
      {"flipped, only a marker", &keys, kSnapshotsPrefix, kTakenBackKind, flip, false},
      {"empty, nothing beside it", nullptr, "", "", empty, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from an empty store each time; an object left from an earlier case could vouch for
    // the key in a later one.
    fs::remove_all(root);
    fs::create_directory(root);
    plant_config(2);
    Bytes config = *store->get(kConfigKey);
    c.damage(config);
    control::Control control;
    ASSERT_TRUE(store->put(kConfigKey, config, pack::Tier::Meta, control));
    std::string key = std::string(c.prefix) + name;
    if (c.kind == kTakenBackKind) key += kMarkerSuffix;
    if (c.sealer) {
      ASSERT_TRUE(
          store->put(key, c.sealer->seal(c.kind, as_bytes("{}")), pack::Tier::Meta, control));
    }

    auto r = open();
    if (c.opens) {
      expect_opened(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "this key doesn't open this backup");
      EXPECT_TRUE(r.error().is<ForGood>());
    }
    // Holds for both outcomes: the damaged bytes are still there, neither repaired nor removed.
    EXPECT_EQ(*store->get(kConfigKey), config);
  }
}

// Storage failing while the other objects are tried may pass: it is no
// reason to call the key wrong for good.
TEST_F(RepoTest, StorageFailingBesideADamagedConfigIsNotAWrongKey) {
  plant_config(2);
  Bytes config = *store->get(kConfigKey);
  config[5] ^= 0x01;
  control::Control control;
  ASSERT_TRUE(store->put(kConfigKey, config, pack::Tier::Meta, control));
  auto faulty = std::make_shared<testing::FaultyStore>(store);
  // The damaged `config` sends the opening to look for other objects, and the listing of snapshots
  // is then answered with 503.
  faulty->answer(testing::Op::List, 503, "snapshots/");
  auto r = Repo::open_on(faulty, copy_of(keys), state, kMacA, clock);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is<ForGood>()) << r.error().full();
}

TEST_F(RepoTest, MissingConfigKeepsTheStoresReasonAsCause) {
  auto r = open();
  ASSERT_FALSE(r);
  ASSERT_NE(store::find_refused(r.error()), nullptr);
  // The message a user sees is "no backup found here", but the 404 stays reachable in the error,
  // so a caller can tell absence from other refusals.
  EXPECT_EQ(store::find_refused(r.error())->status, 404);
}

TEST_F(RepoTest, InitRefusesAStoreThatHoldsABackup) {
  plant_config(2);
  auto only_config = init();
  ASSERT_FALSE(only_config);
  EXPECT_EQ(only_config.error().message(), kNothingYet);

  control::Control control;
  // Ten bytes that nobody sealed are enough to change the message, so it depends on an object
  // being there and not on its being readable.
  ASSERT_TRUE(store->put("snapshots/" + random::new_name(), Bytes(10), pack::Tier::Meta, control));
  auto with_snapshot = init();
  ASSERT_FALSE(with_snapshot);
  EXPECT_EQ(with_snapshot.error().message(), "a backup already exists here");
  expect_opened(open());  // the backup there is untouched
}

// Only storage that answers can hold no backup: storage out of reach, or
// refusing the keys, keeps its own failure for the caller to tell.
TEST_F(RepoTest, StorageOutOfReachIsNoMissingBackup) {
  // A backup really exists here, so an answer that none was found would be wrong as well as
  // unhelpful.
  expect_opened(init());
  const Error failures[] = {
      Error::of(store::OutOfReach{"127.0.0.1:9", false, "Failed to connect"})
          .context("fetching config"),
      Error::of(store::Refused{403, "fetching config: HTTP 403: InvalidAccessKeyId"}),
  };
  for (const Error& failure : failures) {
    SCOPED_TRACE(failure.full());
    auto faulty = std::make_shared<testing::FaultyStore>(store);
    faulty->fail_nth(testing::Op::Get, 1, failure);
    auto r = Repo::open_on(faulty, copy_of(keys), state, kMacA, clock);
    ASSERT_FALSE(r);
    // Comparing the full text, causes included, shows that the opening added no words of its own.
    EXPECT_EQ(r.error().full(), failure.full());
  }
}

TEST_F(RepoTest, FailedInitRemovesItsOwnConfig) {
  auto faulty = std::make_shared<testing::FaultyStore>(store);
  // The first get is the one that reads `config` back after `init` has written it, so the failure
  // strikes when there is already something to clean up.
  faulty->fail_nth(testing::Op::Get, 1, Error::text("storage went away for a moment"));
  auto r = Repo::init(faulty, copy_of(keys), state, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "setup didn't finish, so try again");
  EXPECT_EQ(r.error().causes().at(0), "storage went away for a moment");
  EXPECT_TRUE(store->list(kConfigKey)->empty());
  // A second attempt starts afresh.
  expect_opened(Repo::init(store, copy_of(keys), state, clock));
  EXPECT_EQ(store->list(kConfigKey)->size(), 1u);
}

TEST_F(RepoTest, FailedInitLeavesAnotherComputersConfig) {
  keys::Keys theirs = keys::Keys::generate();
  Bytes their_config =
      theirs.seal(kConfigKind, as_bytes(R"({"version":2,"repo_id":"x","created_unix":1})"));
  auto overtaken = std::make_shared<Overtaken>(store, their_config);
  auto r = Repo::init(overtaken, copy_of(keys), state, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "setup didn't finish, so try again");
  // The object now under that name is not the one `init` wrote, so its cleanup must leave every
  // byte alone.
  EXPECT_EQ(*store->get(kConfigKey), their_config);
}

TEST_F(RepoTest, FailedNoteWriteEndsTheOpening) {
  plant_config(2);
  // A folder stands where the note's temporary file would go. It cannot be opened for writing as a
  // file, so storing the computer id fails with a system error.
  fs::create_directories(state / "computer.tmp");
  auto r = open();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has<OsError>());
  EXPECT_TRUE(lock(state));
}

TEST_F(RepoTest, FolderFromAnotherMacGetsANewIdentity) {
  plant_config(2);
  const std::string first = id_after_open(kMacA);

  // What the folder remembered of storage is forgotten with the move.
  write(note::kHighSeq, "17");
  write(note::kKnownSnapshots, "aaaa\n");
  write(note::kVanishedSegments, "cccc");
  clock.advance(std::chrono::seconds(100));
  const std::string second = id_after_open(kMacB);
  EXPECT_NE(second, first);
  for (auto name : {note::kHighSeq, note::kKnownSnapshots, note::kVanishedSegments}) {
    EXPECT_FALSE(fs::exists(state / name)) << name;
  }
  // After one move the origin is held in `kCopiedFrom` alone; it joins the former computers only
  // when a later move takes that place.
  EXPECT_TRUE(read_former_computers(state, keys).empty());
  EXPECT_EQ(note(note::kThisMac), kMacB);
  EXPECT_EQ(parse_copied(note(note::kCopiedFrom)), (Copied{"cloned", first, 1'700'000'100, false}));

  // Opening again on the same Mac changes nothing more, and storage is not
  // trusted afresh again.
  write(note::kHighSeq, "18");
  EXPECT_EQ(id_after_open(kMacB), second);
  EXPECT_EQ(note(note::kHighSeq), "18");
  EXPECT_EQ(parse_copied(note(note::kCopiedFrom))->from, first);

  // Cloned once more: the first origin becomes a former computer.
  clock.advance(std::chrono::seconds(100));
  const std::string third = id_after_open(kMacC);
  EXPECT_NE(third, second);
  // The time is that of the second move, 1'700'000'000 + 100 + 100, not the 1'700'000'100 at which
  // `first` was left behind.
  EXPECT_EQ(read_former_computers(state, keys), (FormerComputers{{first, 1'700'000'200}}));
  EXPECT_EQ(parse_copied(note(note::kCopiedFrom))->from, second);
}

TEST_F(RepoTest, UnknownHostIdIsNeitherComparedNorWritten) {
  plant_config(2);
  // With an empty host id the folder still gets a computer id, but no host is noted. The next
  // opening, on a known host, fills that in and keeps the id, since there was nothing to compare
  // with. A later unknown host does not erase it.
  const std::string id = id_after_open("");
  EXPECT_EQ(note(note::kThisMac), "");
  EXPECT_EQ(id_after_open(kMacA), id);
  EXPECT_EQ(note(note::kThisMac), kMacA);
  EXPECT_EQ(id_after_open(""), id);
  EXPECT_EQ(note(note::kThisMac), kMacA);
  EXPECT_EQ(note(note::kCopiedFrom), "");
}

TEST_F(RepoTest, OpeningTidiesTheStateFolder) {
  plant_config(2);
  const std::string pack = "00112233445566778899aabbccddeeff";
  make_file(state / "cache" / pack);
  make_file(state / "cache" / (pack + ".part"));
  make_file(state / "cache" / ".hidden");
  // A side folder goes whether or not a pack name follows the dash.
  make_file(state / "side-" / "index.bin");
  make_file(state / ("side-" + pack) / "index.bin");
  make_file(state / "snapshot" / "Users" / "file");
  make_file(state / "clones" / "1");
  make_file(state / "logs" / "ferrolune.log");
  ::chmod((state / "logs" / "ferrolune.log").c_str(), 0644);

  expect_opened(open());
  EXPECT_TRUE(fs::exists(state / "cache" / pack));
  EXPECT_FALSE(fs::exists(state / "cache" / (pack + ".part")));
  EXPECT_TRUE(fs::exists(state / "cache" / ".hidden"));
  EXPECT_FALSE(fs::exists(state / "side-"));
  EXPECT_FALSE(fs::exists(state / ("side-" + pack)));
  EXPECT_FALSE(fs::exists(state / "snapshot"));
  EXPECT_TRUE(fs::is_directory(state / "clones"));
  // `clones` is emptied but kept, whereas `snapshot` is removed altogether.
  EXPECT_TRUE(fs::is_empty(state / "clones"));
  struct stat st {};
  ASSERT_EQ(::stat((state / "logs" / "ferrolune.log").c_str(), &st), 0);
  // The log was made readable to others above, so 0600 here can only come from the opening. The
  // mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RepoTest, NotesAreReadIntoTheHandle) {
  plant_config(2);
  fs::create_directories(state);
  const std::string pack = "00112233445566778899aabbccddeeff";
  write(note::kHighSeq, "17");
  write(note::kKnownSnapshots, "aaaa\nbbbb\n");
  write(note::kVanishedSegments, "cccc");
  // Three lines, one of them valid: the second is not hex and the third is one digit short of 32.
  // Bad lines are skipped without losing the good one.
  write(note::kRottenPacks, pack + "\nnot a pack\n" + std::string(31, 'f'));
  {
    auto r = open();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ((*r)->high_seq(), 17u);
    EXPECT_EQ((*r)->high_seq_at_open(), 17u);
    EXPECT_EQ((*r)->known_snapshots(), (std::set<std::string>{"aaaa", "bbbb"}));
    EXPECT_EQ((*r)->vanished_segments(), (std::set<std::string>{"cccc"}));
    EXPECT_EQ((*r)->rotten_packs(), (std::set<Id16>{*hex::decode_id(pack)}));
  }
  // Text that is not a number counts as 0 and does not fail the opening. The earlier handle went
  // with its block, so the folder is free again.
  write(note::kHighSeq, "seventeen");
  auto r = open();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->high_seq(), 0u);
}

TEST_F(RepoTest, IndexIsClearedWhenNoSegmentWasSeen) {
  plant_config(2);
  index::SegmentPack pack{*hex::decode_id(std::string(32, '1')),
                          pack::Tier::Hot,
                          100,
                          {{*hex::decode_id(std::string(32, '2')), pack::BlobKind::Data, 0, 60}}};
  // The index is read here once the opening has let the folder go.
  auto packs_on_disk = [&]() -> size_t {
    auto index = index::Index::open(state);
    EXPECT_TRUE(index) << index.error().full();
    // If the index cannot be opened, the result is a count that matches neither expected value, so
    // the comparison fails too.
    return index ? (*index)->pack_count() : SIZE_MAX;
  };
  expect_opened(open());
  {
    auto index = index::Index::open(state);
    ASSERT_TRUE(index);
    ASSERT_TRUE((*index)->add_pack(pack, false));
    ASSERT_TRUE((*index)->commit());
  }
  // Seen, and still listed in storage, so nothing is read again.
  make_file(state / "segments", std::string(32, '3') + "\n");
  control::Control control;
  // The name matches the line in `segments`. A single byte is no sealed segment, so the stored
  // object could not supply the pack that is counted next.
  ASSERT_TRUE(store->put("index/" + std::string(32, '3'), Bytes(1), pack::Tier::Meta, control));
  expect_opened(open());
  EXPECT_EQ(packs_on_disk(), 1u);
  // Without this file no segment counts as seen, so the pack added by hand no longer has anything
  // behind it and the next opening drops it: the count goes from 1 to 0.
  fs::remove(state / "segments");
  expect_opened(open());
  EXPECT_EQ(packs_on_disk(), 0u);
}

TEST(HostId, OnlySixteenBytesOfHexCount) {
  TempDir dir;
  // A trailing newline is dropped and capitals are lowered. Dashes are not stripped, so the dashed
  // form is refused, as are 30 digits, which make only 15 bytes. Whatever is refused gives an
  // empty id, the unknown host of the openings above.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"3D1219C7C4C5404AAA1F6D2A48ADFDA4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", ""},
      {"3d1219c7c4c5404aaa1f6d2a48adfd", ""},
      {"", ""},
  };
  for (const auto& [content, want] : cases) {
    make_file(dir / "machine-id", content);
    EXPECT_EQ(host_id(dir / "machine-id"), want) << content;
  }
  EXPECT_EQ(host_id(dir / "missing"), "");
}

}  // namespace
}  // namespace ferrolune::repo
