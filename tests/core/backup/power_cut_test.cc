// A backup pass and a prune, each cut off as by a power failure at every
// step that changes the state folder: the state folder keeps only what was
// synced, storage only what was written before the cut, and what is left
// opens again, checks clean, and restores every snapshot acknowledged
// before the cut byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/pass.h"
#include "core/json/json_record.h"
#include "core/restore/restore.h"
#include "core/store/local.h"
#include "core/upkeep/check.h"
#include "core/upkeep/prune.h"
#include "platform/durable.h"
#include "tests/core/backup/pass_fixture.h"
#include "tests/support/faulty_store.h"
#include "tests/support/key_copy.h"
#include "tests/support/power_cut_disk.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::backup {
namespace {

namespace fs = std::filesystem;
using ferrolune::testing::FaultyStore;
using ferrolune::testing::Op;
using ferrolune::testing::PowerCutDisk;
using testing::PassFixture;
using Tree = std::map<std::string, std::string>;  // as PassFixture::on_disk reads one

// A snapshot whose pass returned, with the source as that pass read it.
struct Acknowledged {
  repo::Snapshot snapshot;
  Tree tree;
};

// A prune with nothing kept but the newest snapshot.
constexpr retention::Retention kKeepNewest{0, 0, 0};

// The fewest runs each work must lose the power in: about four fifths of
// what they take now (a pass 31, a prune 98 or 99, with either tail), so
// that a work that gains or drops a few steps still passes, while one whose
// state-folder writes went around the disk that forgets is caught.
constexpr uint64_t kPassCuts = 25;
constexpr uint64_t kPruneCuts = 80;

// Whether the bytes a cut loses are gone or read as zeros.
class PowerCut : public ::testing::TestWithParam<PowerCutDisk::Tail> {
 protected:
  // The work of one run on an open handle; the snapshots it acknowledged.
  using Work = std::function<std::vector<Acknowledged>(repo::Repo& repo)>;

  PowerCut() {
    fs::create_directories(world / "backup");
    fs::create_directories(src);
    write("docs/a.txt", "alpha");
    write("docs/deep/b.bin", std::string(200'000, 'b'));
    write("c.txt", "gamma");
    auto made = repo::Repo::init(store::local::open(world / "backup", false),
                                 ferrolune::testing::copy_of(keys), world / "state");
    EXPECT_TRUE(made) << made.error().full();
  }

  void write(const fs::path& rel, std::string_view bytes) {
    fs::create_directories((src / rel).parent_path());
    std::ofstream(src / rel, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
  }

  Result<repo::Repo::Ref> open(const fs::path& top, std::shared_ptr<store::Store> store) {
    return repo::Repo::open_on(std::move(store), ferrolune::testing::copy_of(keys), top / "state",
                               repo::host_id());
  }

  Result<repo::Snapshot> pass(repo::Repo& repo) {
    BackupConfig config({src}, "host", excludes::Excludes(dir / "home", {}, {}, {}));
    config.threads = 1;
    config.uploaders = 1;
    control::Control control;
    Progress progress;
    return run(repo, config, control, progress);
  }

  // A pass over the source as it stands, in the world itself.
  void acknowledged_pass() {
    auto repo = open(world, store::local::open(world / "backup", false));
    ASSERT_TRUE(repo) << repo.error().full();
    auto snapshot = pass(**repo);
    ASSERT_TRUE(snapshot) << snapshot.error().full();
    acknowledged.push_back({*snapshot, PassFixture::on_disk(src)});
  }

  // Runs `work` on a copy of the world, from its opening to its handle's
  // end, with the power going just before `step`; then cuts the power. The
  // copy's folder, what the work acknowledged, and whether the power went.
  struct Ran {
    fs::path top;
    std::vector<Acknowledged> acknowledged;
    bool went = false;
  };
  Ran run_cut_at(uint64_t step, const Work& work) {
    Ran ran{dir / ("cut-" + std::to_string(step)), {}, false};
    fs::copy(world, ran.top, fs::copy_options::recursive);
    auto store = std::make_shared<FaultyStore>(store::local::open(ran.top / "backup", false));
    PowerCutDisk power(ran.top / "state", GetParam());
    // Nothing reaches storage once the power is gone either.
    power.cut_at(step, [&] {
      for (Op op : {Op::Put, Op::Get, Op::GetRange, Op::List, Op::Remove}) store->answer(op, 403);
    });
    {
      platform::UseDisk use(power);
      auto repo = open(ran.top, store);
      if (repo) ran.acknowledged = work(**repo);
    }
    ran.went = power.power_went();
    power.cut();
    return ran;
  }

  // What the cut left opens, checks clean and restores every listed
  // snapshot of `all` as acknowledged; every snapshot of `kept` is listed.
  void left_sound(const fs::path& top, const std::vector<Acknowledged>& kept,
                  const std::vector<Acknowledged>& all) {
    auto repo = open(top, store::local::open(top / "backup", false));
    ASSERT_TRUE(repo) << repo.error().full();
    control::Control control;
    auto report = check::check(**repo, control, 1.0);
    ASSERT_TRUE(report) << report.error().full();
    EXPECT_FALSE(check::has_problems(*report)) << *json::serialize_json_pretty(*report);
    auto listed = (*repo)->snapshots(false);
    ASSERT_TRUE(listed) << listed.error().full();
    std::map<std::string, const repo::Snapshot*> by_id;
    for (const repo::Snapshot& s : *listed) by_id[s.id] = &s;
    for (const Acknowledged& a : kept) EXPECT_TRUE(by_id.contains(a.snapshot.id)) << a.snapshot.id;
    for (const Acknowledged& a : all) {
      if (!by_id.contains(a.snapshot.id)) continue;
      SCOPED_TRACE(a.snapshot.id);
      fs::path into = top / "restored" / a.snapshot.id;
      restore::RestoreProgress progress;
      auto done = restore::restore(**repo, a.snapshot, src.string(), into, control, progress);
      ASSERT_TRUE(done) << done.error().full();
      EXPECT_EQ(PassFixture::on_disk(into), a.tree);
    }
  }

  // Cuts the power at every step of `work`, from the first until a run
  // ends before its step comes. The snapshots of `kept`, and those the run
  // acknowledged, outlive every cut. At least `fewest_cuts` runs must have
  // lost the power: a work whose writes stopped going through the disk that
  // forgets would otherwise outlast the first cut and pass having tested
  // nothing.
  void cut_at_every_step(const Work& work, const std::vector<Acknowledged>& kept,
                         uint64_t fewest_cuts) {
    uint64_t cuts = 0;
    for (uint64_t step = 1;; ++step) {
      SCOPED_TRACE(step);
      Ran ran = run_cut_at(step, work);
      std::vector<Acknowledged> must = kept, all = acknowledged;
      must.insert(must.end(), ran.acknowledged.begin(), ran.acknowledged.end());
      all.insert(all.end(), ran.acknowledged.begin(), ran.acknowledged.end());
      left_sound(ran.top, must, all);
      fs::remove_all(ran.top);
      if (!ran.went || HasFatalFailure()) break;
      ++cuts;
    }
    if (!HasFatalFailure()) {
      EXPECT_GE(cuts, fewest_cuts) << "runs the power went in";
    }
  }

  ferrolune::testing::TempDir dir;
  fs::path world = dir / "world";
  fs::path src = dir / "src";
  keys::Keys keys = keys::Keys::generate();
  std::vector<Acknowledged> acknowledged;
};

TEST_P(PowerCut, APassCutAtAnyStepLeavesEveryAcknowledgedSnapshot) {
  acknowledged_pass();
  write("docs/a.txt", "alpha, changed");
  write("new/d.txt", std::string(70'000, 'd'));
  fs::remove(src / "c.txt");
  const Tree now = PassFixture::on_disk(src);
  cut_at_every_step(
      [&](repo::Repo& repo) {
        auto snapshot = pass(repo);
        return snapshot ? std::vector<Acknowledged>{{*snapshot, now}} : std::vector<Acknowledged>{};
      },
      acknowledged, kPassCuts);
}

TEST_P(PowerCut, APruneCutAtAnyStepLeavesTheSnapshotsItKeeps) {
  acknowledged_pass();
  write("docs/deep/b.bin", std::string(150'000, 'e'));
  acknowledged_pass();
  fs::remove_all(src / "docs");
  acknowledged_pass();
  std::optional<retention::PruneReport> last;
  cut_at_every_step(
      [&](repo::Repo& repo) {
        control::Control control;
        auto report =
            retention::prune(repo, kKeepNewest, std::nullopt, control);
        last = report ? std::optional(*report) : std::nullopt;
        return std::vector<Acknowledged>{};
      },
      {acknowledged.back()}, kPruneCuts);
  // The run the power outlasted did every step of a prune.
  ASSERT_TRUE(last);
  EXPECT_EQ(last->snapshots_removed, 2u);
  EXPECT_GT(last->packs_deleted + last->packs_rewritten, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tails, PowerCut,
                         ::testing::Values(PowerCutDisk::Tail::Dropped, PowerCutDisk::Tail::Zeros),
                         [](const auto& tail) {
                           return tail.param == PowerCutDisk::Tail::Zeros ? "Zeros" : "Dropped";
                         });

}  // namespace
}  // namespace ferrolune::backup
