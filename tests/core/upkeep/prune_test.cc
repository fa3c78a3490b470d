// The prune over histories made through the library: what goes, what is
// rewritten, that every kept snapshot still reads back byte for byte, and
// how it stops when something is wrong or in the way.
#include "core/upkeep/prune.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include "base/error_kinds.h"
#include "base/random.h"
#include "platform/clock.h"
#include "core/repo/notes.h"
#include "core/repo/unsaved_packs.h"
#include "core/upkeep/guards.h"
#include "core/upkeep/strays.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/core/upkeep/fake_sharing.h"
#include "tests/core/upkeep/history.h"

namespace ferrolune::retention {
namespace {
using namespace testing;
using ferrolune::testing::Op;

constexpr uint64_t kStart = 1'699'920'000;  // 2023-11-14 00:00 UTC

struct PruneTest : HistoryTest {
  // `passes` snapshots 8 hours apart. Each pass adds a file that only its
  // own snapshot holds and one that every later snapshot keeps, so the
  // hot pack of a snapshot that goes is mostly dead.
  void make_history(int passes) {
    if (files_.empty()) files_ = {{"stable/base", noise(3 * kChunk + 5)}};
    for (int i = 0; i < passes; ++i, ++pass_) {
      const std::string n = std::to_string(pass_);
      Files now = files_;
      now["churn/a" + n] = noise(4 * kChunk);
      files_["tail/b" + n] = noise(kChunk / 2);
      now["tail/b" + n] = files_["tail/b" + n];
      const repo::Snapshot s = backup(now, kStart + pass_ * 8 * 3'600);
      history.emplace_back(s, now);
    }
    sharing.now = kStart + pass_ * 8 * 3'600;
  }

  Result<PruneReport> prune(std::optional<ColdMove> cold = std::nullopt) {
    return prune_with(*repo, policy, cold, control, sharing);
  }

  std::set<std::string> stored_snapshots() {
    std::set<std::string> ids;
    for (const std::string& key : keys_under("snapshots/"))
      if (repo::is_object_name(key)) ids.insert(key.substr(10));
    return ids;
  }

  // Every snapshot still in storage reads back as it was made.
  void expect_all_read_back() {
    const std::set<std::string> ids = stored_snapshots();
    for (const auto& [s, files] : history) {
      if (!ids.contains(s.id)) continue;
      const Files back = read_back(s);
      for (const auto& [path, content] : files) {
        auto it = back.find(path);
        EXPECT_TRUE(it != back.end() && it->second == content) << "snapshot " << s.seq << " " << path;
      }
      EXPECT_EQ(back.size(), files.size()) << "snapshot " << s.seq;
    }
  }

  Retention policy = Retention::standard(false);
  control::Control control;
  FakeSharing sharing;
  std::vector<std::pair<repo::Snapshot, Files>> history;
  Files files_;
  uint64_t pass_ = 0;
};

TEST_F(PruneTest, RemovesWhatThePolicyLetsGoAndKeepsTheRestWhole) {
  make_history(30);
  const std::vector<std::string> segments_before = keys_under("index/");
  std::vector<repo::Snapshot> list;
  for (const auto& [s, f] : history) list.push_back(s);
  const std::set<std::string> keep = policy.keep_past(list, sharing.now, {});
  ASSERT_LT(keep.size(), list.size());

  auto report = prune();
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->snapshots_removed, list.size() - keep.size());
  EXPECT_EQ(stored_snapshots(), keep);
  EXPECT_GT(report->packs_rewritten, 0u);
  EXPECT_GT(report->packs_deleted, report->packs_rewritten);
  EXPECT_GT(report->stored_bytes_freed, 0u);
  for (const std::string& old : segments_before) EXPECT_FALSE(stored(old)) << old;
  EXPECT_FALSE(keys_under("index/").empty());
  expect_all_read_back();

  auto again = prune();
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->snapshots_removed, 0u);
  EXPECT_EQ(again->packs_deleted, 0u);
  EXPECT_EQ(again->packs_rewritten, 0u);
  EXPECT_EQ(stored_snapshots(), keep);
  expect_all_read_back();
}


TEST_F(PruneTest, BusyOrStoppedBeforeTakingTheLease) {
  make_history(2);
  repo->prune_running() = true;
  auto second = prune();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().has<control::Busy>());
  repo->prune_running() = false;

  std::latch held(1), done(1);
  std::thread reader([&] {
    std::shared_lock lock(repo->work_lock());
    held.count_down();
    done.wait();
  });
  held.wait();
  auto while_read = prune();
  done.count_down();
  reader.join();
  ASSERT_FALSE(while_read);
  EXPECT_TRUE(while_read.error().has<control::Busy>());

  ASSERT_TRUE(control.pause());
  auto paused = prune();
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().has<control::Stopped>());
  EXPECT_EQ(sharing.leases_taken, 0);
  EXPECT_FALSE(repo->prune_running());
}

TEST_F(PruneTest, GuardsStopItBeforeAnythingGoes) {
  make_history(12);
  const std::set<std::string> all = stored_snapshots();
  auto expect_stopped = [&](const char* what, auto is_kind, std::string_view text,
                            const std::set<std::string>& still) {
    auto r = prune();
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(is_kind(r.error())) << what << ": " << r.error().full();
    EXPECT_NE(r.error().full().find(text), std::string::npos) << what << ": " << r.error().full();
    const std::set<std::string> after = stored_snapshots();
    EXPECT_TRUE(std::includes(after.begin(), after.end(), still.begin(), still.end())) << what;
  };

  // Storage lost a snapshot this computer saw.
  ASSERT_TRUE(repo->snapshots(false));
  const std::string newest = history.back().first.id;
  const Bytes kept = plain->get(repo::snapshot_key(newest)).value();
  ASSERT_TRUE(plain->remove(repo::snapshot_key(newest)));
  expect_stopped("rolled back", is_rolled_back,
                 "It may have been rolled back, so nothing was pruned", [&] {
                   auto less = all;
                   less.erase(newest);
                   return less;
                 }());
  put(repo::snapshot_key(newest), kept);

  // A snapshot object that does not open.
  const std::string bad = repo::snapshot_key(random::new_name());
  put(bad, noise(300));
  expect_stopped("unreadable", [](const Error&) { return true; },
                 "won't open, and what it needs could look dead, so nothing was pruned", all);
  ASSERT_TRUE(plain->remove(bad));

  // The last judgment was 100 days ago, by a clock nothing vouches for.
  ASSERT_TRUE(repo::write_note(state, repo::note::kRetentionJudged, keys,
                               std::to_string(sharing.now - 100 * 86'400)));
  EXPECT_FALSE(repo->retention_held());
  expect_stopped("judgment", is_tripped, "`ferrolune trust-clock` lets it go ahead", all);
  // Held, which is what `trust-clock` accepts; once it has, nothing is.
  EXPECT_TRUE(repo->retention_held());
  ASSERT_TRUE(repo->trust_clock());
  EXPECT_FALSE(repo->retention_held());
  auto trusted = prune();
  ASSERT_TRUE(trusted) << trusted.error().full();
  EXPECT_GT(trusted->snapshots_removed, 0u);
}

TEST_F(PruneTest, WithNoSnapshotInStorageOnlyWhatFailedPassesOfThisComputerLeftGoes) {
  // What failed passes leave: packs, indexed or not, and no snapshot. Those
  // this computer's passes noted go; anything else stays as it is.
  auto new_packs = [&](const auto& store_them) {
    const std::vector<std::string> before = keys_under("packs/");
    store_them();
    std::vector<std::pair<Id16, pack::Tier>> added;
    for (const std::string& key : keys_under("packs/")) {
      if (std::find(before.begin(), before.end(), key) != before.end()) continue;
      added.emplace_back(*store::pack_id_from_key(key),
                         key.starts_with("packs/hot/") ? pack::Tier::Hot : pack::Tier::Meta);
    }
    return added;
  };
  tree::Node file{.name = "a", .kind = tree::File{}, .mode = 0100644, .xattrs = {}};
  const auto unnoted = new_packs([&] { store_tree({file}); });
  const Bytes data = noise(8 * kChunk);
  const auto indexed = new_packs([&] { store_chunks(data); });
  const auto unindexed = new_packs([&] {
    put_pack(pack::Tier::Hot, pack::BlobKind::Data, {{random::new_id(), noise(kChunk)}});
  });
  ASSERT_EQ(unnoted.size() + indexed.size() + unindexed.size(), 3u);
  const std::vector<std::string> segments = keys_under("index/");

  // Without the note nothing tells them apart: nothing goes.
  auto r = prune();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, PruneReport{});
  EXPECT_EQ(keys_under("index/"), segments);

  repo::note_unsaved_packs(*repo, indexed);
  repo::note_unsaved_packs(*repo, unindexed);
  const uint64_t stored_before = [&] {
    uint64_t bytes = 0;
    const std::vector<store::ObjectInfo> listed = plain->list("packs/").value();
    for (const store::ObjectInfo& o : listed)
      if (!o.key.starts_with("packs/meta/")) bytes += o.size;
    return bytes;
  }();
  auto given_back = prune();
  ASSERT_TRUE(given_back) << given_back.error().full();
  EXPECT_EQ(given_back->packs_deleted, 2u);
  EXPECT_EQ(given_back->stored_bytes_freed, stored_before);
  EXPECT_EQ(keys_under("packs/"),
            std::vector<std::string>{store::pack_key(unnoted[0].second, unnoted[0].first)});
  // Neither index places a blob in a pack that went, and the tree stays.
  const Bytes first_chunk(data.begin(), data.begin() + kChunk);
  EXPECT_FALSE(
      repo->index()->get(ferrolune::testing::blob_id_of(keys, first_chunk)).has_value());
  EXPECT_EQ(repo->index()->blob_count(), 1u);
  for (const std::string& old : segments) EXPECT_FALSE(stored(old)) << old;
  EXPECT_TRUE(repo::unsaved_packs(*repo).empty());
  auto again = prune();
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(*again, PruneReport{});

  // Snapshots this computer saw, all gone from storage: a rollback.
  make_history(2);
  ASSERT_TRUE(repo->snapshots(false));
  for (const auto& [s, files] : history) ASSERT_TRUE(plain->remove(repo::snapshot_key(s.id)));
  const std::vector<std::string> all_packs = keys_under("packs/");
  auto rolled = prune();
  ASSERT_FALSE(rolled);
  EXPECT_TRUE(is_rolled_back(rolled.error())) << rolled.error().full();
  EXPECT_NE(rolled.error().full().find("`ferrolune trust` accepts storage as it stands"),
            std::string::npos)
      << rolled.error().full();
  // Once the person accepts storage as it is, the prune goes on, and still
  // deletes nothing.
  ASSERT_TRUE(repo->trust_storage());
  auto trusted = prune();
  ASSERT_TRUE(trusted) << trusted.error().full();
  EXPECT_EQ(*trusted, PruneReport{});
  EXPECT_EQ(keys_under("packs/"), all_packs);
}

TEST_F(PruneTest, FreedIsWhatTheDeletedPacksTookInStorage) {
  // The same data stored twice, as when a pass stores again what a failed
  // one left: the index places every blob in the newer pack, so the older
  // one has no records left, however much it holds.
  const Bytes data = noise(40 * kChunk);
  store_chunks(data);
  store_chunks(data);
  const repo::Snapshot s = backup({{"a", data}}, sharing.now);
  std::map<std::string, uint64_t> before;
  const std::vector<store::ObjectInfo> listed = plain->list("packs/").value();
  for (const store::ObjectInfo& o : listed) before[o.key] = o.size;

  auto r = prune();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->packs_deleted, 1u);
  EXPECT_EQ(r->packs_rewritten, 0u);
  uint64_t gone = 0;
  for (const auto& [key, size] : before) gone += stored(key) ? 0 : size;
  EXPECT_GT(gone, data.size());
  EXPECT_EQ(r->stored_bytes_freed, gone);
  EXPECT_EQ(read_back(s), (Files{{"a", data}}));
}

// Storage shows less than this computer has read: the rollback guard stops
// the prune before it judges anything.
TEST_F(PruneTest, StorageBehindWhatThisComputerReadStopsIt) {
  make_history(12);
  ASSERT_TRUE(repo->snapshots(false));
  struct Case {
    const char* what;
    std::string_view prefix;  // of what storage loses: all of it, or its first object
    bool all;
  };
  const Case cases[] = {{"every snapshot", "snapshots/", true},
                        {"a segment it read, with no prune note", "index/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lost = keys_under(c.prefix);
    if (!c.all) lost.resize(1);
    std::vector<Bytes> kept;
    for (const std::string& key : lost) {
      kept.push_back(plain->get(key).value());
      ASSERT_TRUE(plain->remove(key));
    }
    const std::vector<std::string> before = contents();
    auto r = prune();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_rolled_back(r.error())) << r.error().full();
    EXPECT_NE(r.error().message().find(", so nothing was pruned"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(contents(), before);
    for (size_t i = 0; i < lost.size(); ++i) put(lost[i], kept[i]);
  }
}

// Data that kept snapshots need is gone: a pack storage lost, or a blob no
// segment lists. Pruning then could only lose more, so it stops before
// anything is rewritten or deleted; with the pack back, it goes ahead.
TEST_F(PruneTest, DataGoneStopsItBeforeAnythingChanges) {
  make_history(11);
  const std::vector<std::string> older = keys_under("packs/hot/");
  make_history(1);
  std::string newest_pack;  // only the newest snapshot, always kept, needs it
  for (const std::string& key : keys_under("packs/hot/"))
    if (std::find(older.begin(), older.end(), key) == older.end()) newest_pack = key;
  ASSERT_FALSE(newest_pack.empty());
  const Bytes pack_bytes = plain->get(newest_pack).value();

  auto expect_data_gone = [&] {
    const std::vector<std::string> before = contents();
    auto r = prune();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_data_gone(r.error())) << r.error().full();
    // How many blobs the lost pack held varies; the verb agrees either way.
    EXPECT_TRUE(std::regex_search(
        r.error().message(),
        std::regex("(^|[^0-9])(1 blob that snapshots need isn't|([02-9]|[0-9]{2,}) blobs that "
                   "snapshots need aren't) in any index segment, so nothing was pruned$")))
        << r.error().message();
    EXPECT_EQ(contents(), before);
  };
  ASSERT_TRUE(plain->remove(newest_pack));
  expect_data_gone();
  put(newest_pack, pack_bytes);
  auto back = prune();
  ASSERT_TRUE(back) << back.error().full();
  expect_all_read_back();

  tree::Node lost{.name = "lost", .kind = tree::File{{{random::new_id(), 100}}}, .mode = 0100644,
                  .size = 100, .xattrs = {}};
  save_root(store_tree({lost}), sharing.now - 60);
  expect_data_gone();
}

TEST_F(PruneTest, SnapshotsDatedAheadAreKeptAndNotJudged) {
  make_history(3);
  const repo::Snapshot a = backup({{"x", noise(10)}}, sharing.now + 3'601 + 60);
  const repo::Snapshot b = backup({{"y", noise(10)}}, sharing.now + 3'601 + 120);
  auto r = prune();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(stored_snapshots().contains(a.id));
  EXPECT_TRUE(stored_snapshots().contains(b.id));
}

TEST_F(PruneTest, StrayPacksWaitThirtyDays) {
  make_history(2);
  const std::string stray = store::pack_key(pack::Tier::Hot, random::new_id());
  const std::string odd = "packs/hot/ab/not-a-pack";
  put(stray, noise(100));
  put(odd, noise(100));
  const uint64_t first = sharing.now;
  ASSERT_TRUE(prune());
  sharing.now = first + kStrayWait - 1;
  ASSERT_TRUE(prune());
  EXPECT_TRUE(stored(stray));
  sharing.now = first + kStrayWait;
  auto r = prune();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_FALSE(stored(stray));
  EXPECT_TRUE(stored(odd));
  EXPECT_GE(r->packs_deleted, 1u);
  EXPECT_GE(r->stored_bytes_freed, 100u);
}

TEST_F(PruneTest, AnotherComputersSnapshotMidPruneMakesItBusy) {
  make_history(12);
  const std::set<std::string> all = stored_snapshots();
  sharing.on_side_index = [&] { plant(make(900, std::string(32, 'c'))); };
  auto r = prune();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has<control::Busy>());
  const std::set<std::string> after = stored_snapshots();
  EXPECT_TRUE(std::includes(after.begin(), after.end(), all.begin(), all.end()));
  expect_all_read_back();
}

// A rewrite whose new segments can't be sent is taken back. Once the lease
// has lapsed, other computers may have seen what it wrote, so its new packs
// stay for a later prune to find as strays. Either way nothing of it is
// left to be sent later.
struct FailedRewriteTest : PruneTest, ::testing::WithParamInterface<bool> {};

TEST_P(FailedRewriteTest, IsTakenBackAsFarAsTheLeaseAllows) {
  const bool lapsed = GetParam();
  make_history(12);
  const std::vector<std::string> packs = keys_under("packs/");
  const std::vector<std::string> segments = keys_under("index/");
  store->answer(Op::Put, 503, "index/");
  store->before_call([&](Op op, std::string_view key) {
    if (op == Op::Put && key.starts_with("index/")) sharing.lease.is_lapsed = lapsed;
  });
  auto r = prune();
  ASSERT_FALSE(r);
  store->clear();
  sharing.lease.is_lapsed = false;
  const std::vector<std::string> now = keys_under("packs/");
  if (lapsed) {
    EXPECT_GT(now.size(), packs.size());
    EXPECT_TRUE(std::includes(now.begin(), now.end(), packs.begin(), packs.end()));
  } else {
    EXPECT_EQ(now, packs);
  }
  EXPECT_EQ(keys_under("index/"), segments);
  expect_all_read_back();
  ASSERT_TRUE(repo->send_held_segments());
  EXPECT_EQ(keys_under("index/"), segments);
  auto next = prune();
  ASSERT_TRUE(next) << next.error().full();
  expect_all_read_back();
}

INSTANTIATE_TEST_SUITE_P(LeaseFreshOrLapsed, FailedRewriteTest, ::testing::Bool());

// A pack chosen for rewriting that storage won't give. Said to be gone, the
// index is wrong: the prune stops and takes back what it wrote. Unwell, the
// pack stays as it is for the next prune, and this one goes on without it.
struct RepackReadTest : PruneTest, ::testing::WithParamInterface<uint16_t> {};

TEST_P(RepackReadTest, NothingItCouldNotCopyIsLost) {
  make_history(12);
  const std::vector<std::string> before = contents();
  std::set<std::string> tried;  // the hot packs it read to copy
  store->before_call([&](Op op, std::string_view key) {
    if (op == Op::Get && key.starts_with("packs/hot/")) tried.emplace(key);
  });
  store->answer(Op::Get, GetParam(), "packs/hot/");
  auto r = prune();
  store->clear();
  ASSERT_FALSE(tried.empty());
  if (GetParam() == 404) {
    ASSERT_FALSE(r);
    const store::Refused* refused = store::find_refused(r.error());
    EXPECT_TRUE(refused && refused->status == 404) << r.error().full();
    EXPECT_EQ(contents(), before);
    ASSERT_TRUE(repo->send_held_segments());
    EXPECT_EQ(contents(), before);
  } else {
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_GT(r->snapshots_removed, 0u);
    for (const std::string& key : tried) EXPECT_TRUE(stored(key)) << key;
  }
  expect_all_read_back();
  auto next = prune();
  ASSERT_TRUE(next) << next.error().full();
  expect_all_read_back();
}

INSTANTIATE_TEST_SUITE_P(GoneOrUnwell, RepackReadTest, ::testing::Values(404, 503));

TEST_F(PruneTest, ALocalIndexInUseKeepsThePacksForTheNextPrune) {
  make_history(12);
  const std::vector<std::string> segments = keys_under("index/");
  const std::vector<std::string> packs = keys_under("packs/");
  sharing.adopt_busy = true;
  auto r = prune();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has<control::Busy>());
  for (const std::string& old : segments) EXPECT_FALSE(stored(old)) << old;
  for (const std::string& p : packs) EXPECT_TRUE(stored(p)) << p;
  sharing.adopt_busy = false;
  auto next = prune();
  ASSERT_TRUE(next) << next.error().full();
  EXPECT_GT(next->packs_deleted, 0u);
  expect_all_read_back();
}

TEST_F(PruneTest, OldHotPacksOfBigFilesMoveToColdWithinTheBudget) {
  make_history(12);
  // Packs were stored just now by the real clock; judge them a month later.
  const uint64_t stored_at = platform::system_clock().unix_seconds();
  const int64_t shift = int64_t(stored_at + 31 * 86'400) - int64_t(sharing.now);
  sharing.now += shift;
  for (auto& [s, files] : history) s.time_unix += shift;  // not re-saved: only for reading
  ColdMove tight{.min_age = 30 * 86'400, .min_file_size = 3 * kChunk, .budget = 1};
  auto none = prune(tight);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->more_for_cold);
  EXPECT_EQ(none->packs_moved_cold, 0u);

  ColdMove roomy{.min_age = 30 * 86'400, .min_file_size = 3 * kChunk, .budget = 1u << 30};
  auto moved = prune(roomy);
  ASSERT_TRUE(moved) << moved.error().full();
  EXPECT_GT(moved->packs_moved_cold, 0u);
  EXPECT_GT(moved->stored_bytes_to_cold, 0u);
  EXPECT_FALSE(keys_under("packs/cold/").empty());
  expect_all_read_back();
}

// A prune killed at a random moment, twenty times over a growing history:
// every snapshot left in storage reads back, and a prune then completes.
TEST_F(PruneTest, KilledAtRandomPointsLosesNothing) {
  std::mt19937 rng(std::random_device{}());
  int killed = 0;
  for (int trial = 0; trial < 20; ++trial) {
    make_history(3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto r = prune();
      _exit(r ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 150));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    killed += WIFSIGNALED(status) ? 1 : 0;
    reopen();  // what the child changed is on disk, not in this handle
    expect_all_read_back();
    if (HasFailure()) return;
  }
  std::printf("%d of 20 prunes were killed before they ended\n", killed);
  auto last = prune();
  ASSERT_TRUE(last) << last.error().full();
  expect_all_read_back();
}

// A failure at each destructive call in turn: whatever stopped the prune,
// every snapshot still in storage reads back and the next prune completes.
struct PruneFaultTest : PruneTest, ::testing::WithParamInterface<std::pair<Op, int>> {};

TEST_P(PruneFaultTest, NothingKeptIsLostAndTheNextPruneCompletes) {
  make_history(10);
  const auto [op, nth] = GetParam();
  store->fail_nth(op, nth, Error::text("injected"));
  (void)prune();  // may or may not meet the fault
  store->clear();
  expect_all_read_back();
  auto next = prune();
  ASSERT_TRUE(next) << next.error().full();
  expect_all_read_back();
}

std::vector<std::pair<Op, int>> faults() {
  std::vector<std::pair<Op, int>> out;
  for (int n = 1; n <= 24; n += 2) out.emplace_back(Op::Remove, n);
  for (int n = 1; n <= 6; ++n) out.emplace_back(Op::Put, n);
  return out;
}
INSTANTIATE_TEST_SUITE_P(EachStep, PruneFaultTest, ::testing::ValuesIn(faults()));

}  // namespace
}  // namespace ferrolune::retention
