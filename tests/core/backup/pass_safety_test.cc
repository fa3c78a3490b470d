// A pass when something goes from under it: a drive unplugged mid-walk, a
// lease that lapses, a snapshot that won't save. Each must end with nothing
// acknowledged lost: the last backup stands, or the new one is whole.
#include <atomic>

#include "core/upkeep/prune.h"
#include "tests/core/backup/pass_fixture.h"

namespace ferrolune::backup::testing {
namespace {

using ferrolune::testing::Op;

struct PassSafety : PassFixture {
  // The source as an external drive, a volume of its own, walked before a
  // folder of the computer's own disk.
  BackupConfig on_drive() const {
    BackupConfig c = config();
    c.sources = {src, home};
    c.volumes = {volumes::Volume{"2f1c-drive", "src", src}};
    return c;
  }
  void write_home(const std::string& name, std::string_view bytes) {
    fs::create_directories(home);
    std::ofstream(home / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  // Once the walk has begun, the next storage call finds `act` done first,
  // once.
  void mid_walk(std::function<void()> act) {
    store->before_call([this, act = std::move(act), done = std::make_shared<std::atomic<bool>>()](
                           Op, std::string_view) {
      if (progress && Progress::read(progress->folders) > 0 && !done->exchange(true)) act();
    });
  }
  bool noted(const Locked<std::vector<PathNote>>& list, const PathNote& note) {
    const std::vector<PathNote> all = list.copy();
    return std::find(all.begin(), all.end(), note) != all.end();
  }

  fs::path home = dir / "home-folder";
};

TEST_F(PassSafety, ADriveUnpluggedMidWalkKeepsWhatWasSavedOfIt) {
  write("photos/a.jpg", "first photo");
  write("notes.txt", "unchanged");
  write("draft.txt", "version one");
  write_home("todo.txt", "one");
  const repo::Snapshot first = pass(on_drive()).value();
  ASSERT_EQ(first.roots.size(), 2u);
  ASSERT_EQ(first.roots[0].volume, "2f1c-drive");
  const std::map<std::string, std::string> before = stored(first.roots[0].tree);

  // A changed file must be read; the drive goes before it is. Its mount
  // point goes with it, as when it is unmounted. The walk's first storage
  // call is the read of the drive's earlier tree, once it is not cached.
  write("draft.txt", "version two, never read");
  write_home("todo.txt", "two");
  repo->trim_cache({});
  mid_walk([&] { fs::rename(src, dir / "elsewhere"); });
  const repo::Snapshot second = pass(on_drive()).value();

  // The pass saves what it read elsewhere, and the drive as it was.
  EXPECT_EQ(second.seq, 2u);
  ASSERT_EQ(second.roots.size(), 2u);
  EXPECT_EQ(second.roots[0], first.roots[0]);
  EXPECT_EQ(stored(second.roots[0].tree), before);
  EXPECT_EQ(stored(second.roots[1].tree), on_disk(home));
  EXPECT_TRUE(noted(progress->problems,
                    {src.string(), "this drive went away during the backup, so what was saved "
                                   "of it before stays"}));
}

// The snapshot's put fails: refused before it landed, or landed with its
// answer lost, and then perhaps storage unreachable for the settling that
// follows. The pass says it saved only what storage is known to hold; the
// pass after it ends with one whole snapshot more, never two.
TEST_F(PassSafety, ASnapshotSaveThatFailsIsSettledByWhatStorageHolds) {
  struct Case {
    const char* what;
    bool lands;
    bool then_unreachable;
  };
  const Case cases[] = {{"refused", false, false},
                        {"answer lost", true, false},
                        {"answer lost, then no listing", true, true}};
  write("a.txt", "first");
  uint64_t seq = pass(config()).value().seq;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("a.txt", std::string("changed: ") + c.what);
    if (c.lands) {
      store->lose_answers(Op::Put, "snapshots/");
    } else {
      store->answer(Op::Put, 403, "snapshots/");
    }
    if (c.then_unreachable) {
      store->before_call([&](Op op, std::string_view key) {
        if (op == Op::Put && key.starts_with("snapshots/")) store->answer(Op::List, 503, "snapshots/");
      });
    }
    Result<repo::Snapshot> r = pass(config());
    store->clear();
    if (c.lands && !c.then_unreachable) {
      ASSERT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(c.lands ? r.error().has<store::Unwell>() : r.error().has<store::Refused>())
          << r.error().full();
    }

    const repo::Snapshot next = pass(config()).value();
    EXPECT_EQ(next.seq, ++seq);
    if (r) {
      EXPECT_EQ(next.id, r->id);
    }
    const std::vector<repo::Snapshot> listed = repo->snapshots(false).value();
    EXPECT_EQ(listed.back().id, next.id);
    EXPECT_EQ(listed.size(), seq);
    EXPECT_EQ(stored(next.roots[0].tree), on_disk(src));
  }
}

// The computer sleeps half an hour at a storage call of the pass, so its
// lease lapses; another computer may prune while it is stale.
struct Lapse {
  const char* sleeps_at;  // the key prefix of the put it sleeps before
  const char* prunes_at;  // the same, for the other computer's prune; none: no prune
  const char* error;      // none: the pass saves
};

std::ostream& operator<<(std::ostream& out, const Lapse& c) {
  return out << "sleeps at " << c.sleeps_at << ", pruned at " << (c.prunes_at ? c.prunes_at : "-");
}

// The handle on a clock the test moves, and a second computer on the same
// backup that prunes when told to.
struct LapsedLease : PassSafety, ::testing::WithParamInterface<Lapse> {
  LapsedLease() {
    repo.reset();
    repo = repo::Repo::open(store, repo::testing::copy_of(keys), dir / "state", clock).value();
  }
  // Finds this pass's lease stale, and whatever of its packs are indexed
  // referenced by no snapshot.
  void prune_elsewhere() {
    auto other = repo::Repo::open_on(store, repo::testing::copy_of(keys), dir / "other",
                                     std::string(32, 'b'), clock);
    ASSERT_TRUE(other) << other.error().full();
    control::Control control;
    auto pruned = retention::prune(**other, retention::Retention::standard(false), std::nullopt,
                                   control);
    ASSERT_TRUE(pruned) << pruned.error().full();
  }

  platform::FakeClock clock{int64_t(platform::system_clock().unix_seconds())};
};

TEST_P(LapsedLease, ThePassSavesOnlyWhatStorageStillHolds) {
  const Lapse& c = GetParam();
  write("kept.txt", "in every snapshot");
  write("changing.txt", "first");
  const repo::Snapshot before = pass(config()).value();

  write("changing.txt", "second, longer");
  std::atomic<bool> slept{false}, pruned{false};
  store->before_call([&](Op op, std::string_view key) {
    if (op != Op::Put) return;
    if (key.starts_with(c.sleeps_at) && !slept.exchange(true)) {
      clock.advance(std::chrono::minutes(32));
    }
    if (slept && c.prunes_at && key.starts_with(c.prunes_at) && !pruned.exchange(true)) {
      prune_elsewhere();
    }
  });
  Result<repo::Snapshot> r = pass(config());
  store->clear();
  ASSERT_TRUE(slept);
  ASSERT_EQ(pruned, c.prunes_at != nullptr);

  if (c.error == nullptr) {
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->seq, before.seq + 1);
    EXPECT_EQ(stored(r->roots[0].tree), on_disk(src));
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), c.error);
  const std::vector<repo::Snapshot> listed = repo->snapshots(false).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, before.id);
  // The next pass stores again whatever the prune took.
  const repo::Snapshot next = pass(config()).value();
  EXPECT_EQ(stored(next.roots[0].tree), on_disk(src));
}

constexpr const char* kTidiedHeldUp =
    "packs from this backup were tidied away while it was held up, so nothing was saved. "
    "It'll go again";
constexpr const char* kTidiedMeanwhile =
    "another computer tidied this backup while this run was going, so nothing was saved. "
    "It'll go again";

// In turn: the lease lapses as the pass records its packs and is renewed
// before the save, alone or after a prune took those packs; it lapses with
// the first upload and a prune comes at its next write, before the packs
// are recorded; it lapses as the snapshot goes out, alone or with a prune
// just before the snapshot lands.
INSTANTIATE_TEST_SUITE_P(
    Passes, LapsedLease,
    ::testing::Values(Lapse{"index/", nullptr, nullptr},
                      Lapse{"index/", "leases/", kTidiedHeldUp},
                      Lapse{"packs/", "leases/", kTidiedMeanwhile},
                      Lapse{"snapshots/", nullptr, nullptr},
                      Lapse{"snapshots/", "snapshots/", kTidiedMeanwhile}));

}  // namespace
}  // namespace ferrolune::backup::testing
