// The integrity check over histories made through the library (the backup
// pass itself is not built yet, so "clean backups" come from the history
// helper, which stores packs, segments and snapshots as a pass would): what
// it reads, what damage it reports and remembers, and how it ends when it
// is stopped or storage fails under it.
#include "core/upkeep/check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/index/index_files.h"
#include "core/pack/pack.h"
#include "core/repo/config_object.h"
#include "core/repo/notes.h"
#include "core/upkeep/check_packs.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/core/upkeep/history.h"
#include "tests/support/corrupt.h"

namespace ferrolune::check {
namespace {
using namespace retention::testing;
using ferrolune::testing::Op;
namespace fs = std::filesystem;

using restore::testing::ThawingStore;

struct CheckTest : HistoryTest {
  Result<CheckReport> run(double sample = 1.0) { return check(*repo, control, sample); }

  // A tree of one file per name, each in its own meta pack.
  Id16 lone_tree(std::string name) {
    return store_tree({tree::Node{.name = std::move(name), .kind = tree::File{}, .xattrs = {}}});
  }
  std::vector<std::string> pack_keys(std::string_view tier) {
    return keys_under("packs/" + std::string(tier) + "/");
  }
  fs::path object(const std::string& key) { return dir / "backup" / key; }
  Id16 id_of(const std::string& key) { return *store::pack_id_from_key(key); }
  std::string note_text(std::string_view name) { return note(name); }

  control::Control control;
};

TEST_F(CheckTest, CleanBackupHasNoProblems) {
  Files files = {{"a/one", noise(3 * kChunk + 7)}, {"b/two", noise(kChunk)}};
  backup(files, 1'700'000'100);
  files["c/three"] = noise(2 * kChunk);
  backup(files, 1'700'000'200);

  auto report = run(1.0);
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_FALSE(has_problems(*report)) << ::testing::PrintToString(report->corrupt);
  EXPECT_EQ(report->snapshots, 2u);
  EXPECT_EQ(report->packs_total, 4u);
  EXPECT_EQ(report->packs_read, 4u);
  // 6 distinct chunks, and 4 + 2 trees (root, a, b; root, c).
  EXPECT_EQ(report->blobs_referenced, 6u + 6u);
  EXPECT_EQ(report->blobs_verified, 6u + 6u);
  EXPECT_EQ(report->cold_read, 0u);
  EXPECT_FALSE(report->cold_pending);
  EXPECT_FALSE(has_note(kColdSampleNote));
  EXPECT_FALSE(has_note(kReadFirstNote));
}

// How many of 41 warm packs a sample reads, with and without packs that
// must be read first.
TEST_F(CheckTest, SampleSizeAndReadFirst) {
  for (int i = 0; i < 41; ++i) lone_tree("f" + std::to_string(i));
  const std::vector<std::string> keys = pack_keys("meta");
  ASSERT_EQ(keys.size(), 41u);
  struct Case {
    double sample;
    uint64_t read;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{0.05, 3}, Case{0, 0}, Case{1.0, 41}, Case{2.5, 41}, Case{-1, 0},
                        Case{nan, 0}}) {
    auto report = run(c.sample);
    ASSERT_TRUE(report) << report.error().full();
    EXPECT_EQ(report->packs_read, c.read) << c.sample;
  }

  // A rotten pack (that is in fact whole) and a pack named to be read first
  // are read before the sample of the other 39: 2 + ⌈1.95⌉.
  const std::vector<Id16> rotten = {id_of(keys[4])};
  repo->add_rotten(rotten);
  ASSERT_TRUE(repo::write_note(state, kReadFirstNote, this->keys, keys[9] + "\ngone/key"));
  auto report = run(0.05);
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->packs_read, 4u);
  EXPECT_FALSE(repo->is_rotten(rotten[0]));
  EXPECT_FALSE(has_note(kReadFirstNote));
  EXPECT_FALSE(has_problems(*report));
}

// Damage to one hot pack: what the report says, and what is remembered.
TEST_F(CheckTest, DamagedPacks) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
    bool corrupt;          // a line naming the pack
    uint64_t missing_packs;
    bool rotten;
  };
  const Case cases[] = {
      {"flipped byte", [](const fs::path& f) { ferrolune::testing::flip_in_file(f, 100); }, true,
       0, true},
      {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, true, 0,
       true},
      {"deleted", [](const fs::path& f) { fs::remove(f); }, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(repo->trust_storage());
    backup({{std::string("d/") + c.name, noise(2 * kChunk)}}, 1'700'000'000 + ++seq_);
    const std::string key = pack_keys("hot").back();
    const Bytes good = plain->get(key).value();
    c.damage(object(key));

    auto report = run(1.0);
    ASSERT_TRUE(report) << report.error().full();
    EXPECT_TRUE(has_problems(*report));
    EXPECT_EQ(report->packs_missing, c.missing_packs);
    const bool named = !report->corrupt.empty() && report->corrupt[0].starts_with(key + ": ");
    EXPECT_EQ(named, c.corrupt) << ::testing::PrintToString(report->corrupt);
    EXPECT_EQ(repo->is_rotten(id_of(key)), c.rotten);

    if (c.rotten) {
      // Read first next time even with no sample, and still reported.
      auto again = run(0);
      ASSERT_TRUE(again) << again.error().full();
      EXPECT_EQ(again->packs_read, 1u);
      EXPECT_FALSE(again->corrupt.empty());
    }
    // Repaired: the pack opens whole again and leaves the rotten set.
    put(key, good);
    auto repaired = run(0);
    ASSERT_TRUE(repaired) << repaired.error().full();
    EXPECT_FALSE(has_problems(*repaired)) << ::testing::PrintToString(repaired->corrupt);
    EXPECT_FALSE(repo->is_rotten(id_of(key)));
    // Each case starts afresh: the earlier packs are whole again.
    ASSERT_TRUE(run(1.0));
  }
}

// The saved files a damaged pack holds pieces of: this computer's alone,
// each once however many snapshots hold it, the first ten in byte order
// and a count; a damaged folder listing names the folder.
TEST_F(CheckTest, DamagedPacksNameTheFilesTheyHold) {
  Files files;
  for (int i = 0; i < 12; ++i) files[fmt::format("m/f{:02}", i)] = noise(kChunk);
  backup(files, 1'700'000'100);
  const std::string hot = pack_keys("hot").back();
  const std::string meta = pack_keys("meta").back();
  backup(files, 1'700'000'200);
  // Another computer's file shares a piece with this one's.
  backup({{"o/theirs", files["m/f00"]}}, 1'700'000'300, "other-install");
  fs::resize_file(object(hot), fs::file_size(object(hot)) / 2);

  auto report = run(1.0);
  ASSERT_TRUE(report) << report.error().full();
  std::vector<std::string> first_ten;
  for (int i = 0; i < 10; ++i) first_ten.push_back(fmt::format("/home/anna/m/f{:02}", i));
  EXPECT_EQ(report->damaged_files, first_ten);
  EXPECT_EQ(report->damaged_files_total, 12u);

  fs::resize_file(object(meta), fs::file_size(object(meta)) / 2);
  report = run(1.0);
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->damaged_files, std::vector<std::string>{"/home/anna"});
}

// A pack whose records the index places elsewhere than its table: a line
// only for the blob a snapshot refers to, and the pack is read first next.
TEST_F(CheckTest, MisplacedRecordOnlyWhenReferenced) {
  const Bytes used = noise(1000), unused = noise(2000);
  const Id16 used_id = ferrolune::testing::blob_id_of(keys, used);
  const Id16 unused_id = ferrolune::testing::blob_id_of(keys, unused);
  pack::PackBuilder builder(keys, pack::Tier::Hot, 0);
  ASSERT_TRUE(builder.add_prepared(used_id, pack::BlobKind::Data, used, std::nullopt));
  ASSERT_TRUE(builder.add_prepared(unused_id, pack::BlobKind::Data, unused, std::nullopt));
  pack::FinishedPack done = std::move(builder).finish();
  const std::string key = store::pack_key(pack::Tier::Hot, done.id);
  put(key, done.bytes);
  std::vector<pack::PackEntry> entries = done.entries;
  std::swap(entries[0].offset, entries[1].offset);
  std::swap(entries[0].len, entries[1].len);
  index::SegmentPack record{done.id, pack::Tier::Hot, done.bytes.size(), entries};
  ASSERT_TRUE(repo->write_segment(std::span(&record, 1)));
  tree::File file;
  file.chunks.push_back({used_id, 1000});
  save_root(store_tree({tree::Node{.name = "f", .kind = file, .size = 1000, .xattrs = {}}}),
            1'700'000'100);

  auto report = run(1.0);
  ASSERT_TRUE(report) << report.error().full();
  const std::vector<std::string> want = {key + ": the index puts " + hex::encode(used_id) +
                                         " somewhere this pack doesn't"};
  EXPECT_EQ(report->corrupt, want);
  EXPECT_FALSE(repo->is_rotten(done.id));  // the pack itself opens whole
  EXPECT_EQ(note_text(kReadFirstNote), key);
  auto again = run(0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->packs_read, 1u);
}

// The cold pack: asked for, waited for while it thaws, then read once.
TEST_F(CheckTest, ColdSampleWaitsForThaw) {
  auto thawing = std::make_shared<ThawingStore>(store);
  thawing->pending = true;
  repo.reset();
  repo = repo::Repo::open_on(thawing, repo::testing::copy_of(keys), state, repo::host_id(), clock)
             .value();
  const Bytes chunk = noise(3000);
  const Id16 chunk_id = ferrolune::testing::blob_id_of(keys, chunk);
  pack::PackBuilder builder(keys, pack::Tier::Cold, 0);
  ASSERT_TRUE(builder.add_prepared(chunk_id, pack::BlobKind::Data, chunk, std::nullopt));
  pack::FinishedPack done = std::move(builder).finish();
  const std::string key = store::pack_key(pack::Tier::Cold, done.id);
  put(key, done.bytes);
  index::SegmentPack record{done.id, pack::Tier::Cold, done.bytes.size(), done.entries};
  ASSERT_TRUE(repo->write_segment(std::span(&record, 1)));
  tree::File file;
  file.chunks.push_back({chunk_id, 3000});
  save_root(store_tree({tree::Node{.name = "big", .kind = file, .size = 3000, .xattrs = {}}}),
            1'700'000'100);

  for (int i = 0; i < 2; ++i) {
    auto report = run(0);
    ASSERT_TRUE(report) << report.error().full();
    EXPECT_TRUE(report->cold_pending);
    EXPECT_EQ(report->cold_read, 0u);
    EXPECT_TRUE(report->corrupt.empty());
    EXPECT_EQ(note_text(kColdSampleNote), key);
  }
  // A rotten cold pack the snapshots need is reported while it thaws.
  const std::vector<Id16> rotten = {done.id};
  repo->add_rotten(rotten);
  auto pending = run(0);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->corrupt.size(), 1u);
  EXPECT_EQ(pending->corrupt[0], key + ": didn't open when it was last read, and it's on its way "
                                       "back to be read again");

  thawing->pending = false;
  auto report = run(0);
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_FALSE(report->cold_pending);
  EXPECT_EQ(report->cold_read, 1u);
  EXPECT_EQ(report->packs_read, 1u);
  EXPECT_FALSE(has_problems(*report));
  EXPECT_FALSE(repo->is_rotten(done.id));
  EXPECT_FALSE(has_note(kColdSampleNote));
  EXPECT_EQ(thawing->thaws, 4u);
}

// How a check ends when it is stopped, cancelled, or storage fails under
// it, with and without problems found before.
TEST_F(CheckTest, EndingsAndTheirTexts) {
  backup({{"a", noise(2 * kChunk)}}, 1'700'000'100);
  backup({{"b", noise(2 * kChunk)}}, 1'700'000'200);
  const std::string hot = pack_keys("hot").front();

  enum class Fault { Stop, Pause, CancelAtOnce, CancelLate, HotReadFails };
  struct Case {
    const char* name;
    Fault fault;
    bool damage;        // a pack deleted before, so there are problems
    const char* error;  // none: a report with problems
  };
  const Case cases[] = {
      {"stop", Fault::Stop, false, "stopped"},
      {"pause", Fault::Pause, true, "stopped"},
      {"cancel at once", Fault::CancelAtOnce, true, "the check was cancelled"},
      {"cancel late, nothing found", Fault::CancelLate, false, "the check was cancelled"},
      {"cancel late, damage found", Fault::CancelLate, true, nullptr},
      {"disconnect, nothing found", Fault::HotReadFails, false, "HTTP 503"},
      {"disconnect, damage found", Fault::HotReadFails, true, nullptr},
  };
  const std::string other_hot = pack_keys("hot").back();
  const Bytes other_bytes = plain->get(other_hot).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    put(other_hot, other_bytes);
    if (c.damage) fs::remove(object(other_hot));
    control::Control ctl;
    int asked = 0;
    Cancel cancel = [&] {
      return c.fault == Fault::CancelAtOnce || (c.fault == Fault::CancelLate && ++asked > 4);
    };
    if (c.fault == Fault::Stop) ctl.stop();
    if (c.fault == Fault::Pause) ctl.pause();
    if (c.fault == Fault::HotReadFails) store->answer(Op::Get, 503, hot);
    const uint64_t gets = store->calls(Op::Get);
    auto result = check_with(*repo, cancel, ctl, 1.0);
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << result.error().full();
      EXPECT_EQ(result->packs_missing, 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().full().find(c.error), std::string::npos) << result.error().full();
    }
    if (c.fault == Fault::CancelAtOnce || c.fault == Fault::Stop) {
      EXPECT_EQ(store->calls(Op::Get), gets);  // nothing was read
    }
    if (c.error != nullptr && std::string_view(c.error) == "stopped") {
      EXPECT_TRUE(result.error().has<control::Stopped>());
    }
    if (c.fault == Fault::HotReadFails) {
      EXPECT_EQ(note_text(kReadFirstNote), hot);
    }
  }
}

// Problems on a drive that has gone are not damage.
TEST_F(CheckTest, BackupGoneIsNotDamage) {
  backup({{"a", noise(2 * kChunk)}}, 1'700'000'100);
  fs::remove(object(pack_keys("hot").front()));
  fs::remove(object("config"));
  auto result = run(1.0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "this backup isn't where it was, so nothing was written. Is its drive connected?");
}

// The backup opens without a sound `config`, so only the check can tell
// that it is damaged; a `config` that is gone is the unplugged drive above,
// and storage failing is no damage.
TEST_F(CheckTest, DamagedConfigIsNamed) {
  backup({{"a", noise(2 * kChunk)}}, 1'700'000'100);
  const Bytes sound = plain->get(repo::kConfigKey).value();
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool named;
    const char* error;  // none: a report
  };
  const Case cases[] = {
      {"sound", [] {}, false, nullptr},
      {"flipped byte", [&] { ferrolune::testing::flip_in_file(object("config"), 30); }, true,
       nullptr},
      {"truncated", [&] { fs::resize_file(object("config"), 10); }, true, nullptr},
      {"gone", [&] { fs::remove(object("config")); }, false, nullptr},
      {"storage fails", [&] { store->answer(Op::Get, 503, "config"); }, false, "HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    put(repo::kConfigKey, sound);
    c.damage();
    auto report = run(1.0);
    if (c.error != nullptr) {
      ASSERT_FALSE(report);
      EXPECT_NE(report.error().full().find(c.error), std::string::npos) << report.error().full();
      continue;
    }
    ASSERT_TRUE(report) << report.error().full();
    std::vector<std::string> expected;
    if (c.named) expected.push_back("config: " + std::string(repo::kConfigDamaged));
    EXPECT_EQ(report->corrupt, expected);
    EXPECT_EQ(has_problems(*report), c.named);
    EXPECT_EQ(report->blobs_verified, report->blobs_referenced);  // the rest was checked
  }
}

// A missing tree and a tree that does not decode are counted and walked as
// empty; the rest of the snapshot is still walked.
TEST_F(CheckTest, TreesThatDoNotOpen) {
  const Id16 gone = random::new_id();
  const Id16 kept = lone_tree("x");
  const Bytes garbage = {0xff, 0xfe, 0xfd};
  const Id16 bad = tree::tree_id(keys, garbage);
  pack::PackBuilder builder(keys, pack::Tier::Meta, 0);
  ASSERT_TRUE(builder.add_prepared(bad, pack::BlobKind::Tree, garbage, std::nullopt));
  pack::FinishedPack done = std::move(builder).finish();
  put(store::pack_key(pack::Tier::Meta, done.id), done.bytes);
  index::SegmentPack record{done.id, pack::Tier::Meta, done.bytes.size(), done.entries};
  ASSERT_TRUE(repo->write_segment(std::span(&record, 1)));
  save_root(store_tree({tree::Node{.name = "bad", .kind = tree::Folder{bad, 0}, .xattrs = {}},
                        tree::Node{.name = "gone", .kind = tree::Folder{gone, 0}, .xattrs = {}},
                        tree::Node{.name = "kept", .kind = tree::Folder{kept, 1}, .xattrs = {}}}),
            1'700'000'100);

  auto report = run(1.0);
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->missing_blobs, 1u);
  EXPECT_EQ(report->blobs_referenced, 4u);
  ASSERT_EQ(report->corrupt.size(), 1u);
  EXPECT_TRUE(report->corrupt[0].starts_with("tree " + hex::encode(bad) + ": "))
      << report->corrupt[0];
}

}  // namespace
}  // namespace ferrolune::check
