// A large index filled by adds, commits and merges while eight threads look
// blobs up, checked against a std::map model that replays the same adds.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "core/index/index.h"
#include "tests/core/index/index_fixture.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::index {
namespace {

using namespace test;
using pack::Tier;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers slow every access tenfold; fewer blobs still cross the
// merge threshold several times.
constexpr size_t kBlobs = 200'000;
#else
constexpr size_t kBlobs = 1'000'000;
#endif
constexpr size_t kPerPack = 300;
constexpr size_t kPacksPerCommit = 20;
constexpr int kReaders = 8;

struct Step {
  SegmentPack pack;
  bool replace = false;
  std::vector<size_t> blobs;  // the blob number of each entry
  size_t added = 0;           // blobs 0 to added - 1 are in the index after it
};

// The adds to make, and what the index must answer after each of them.
struct Plan {
  std::vector<Id16> blobs;
  std::vector<Step> steps;
  std::map<Id16, Loc> model;                // after every step
  std::vector<std::vector<Loc>> history;    // per blob: its locations in order
  std::vector<PackInfo> packs;              // by pack number
};

class Model {
 public:
  explicit Model(Plan& plan) : plan_(plan) { plan_.history.resize(plan_.blobs.size()); }

  void apply(const Step& step) {
    uint32_t number = pack_number(step);
    for (size_t i = 0; i < step.blobs.size(); ++i) {
      const pack::PackEntry& e = step.pack.entries[i];
      Loc loc{number, e.offset, e.len};
      auto [it, added] = plan_.model.try_emplace(e.id, loc);
      if (!added && (!step.replace || it->second == loc)) continue;
      it->second = loc;
      plan_.history[step.blobs[i]].push_back(loc);
    }
  }

 private:
  uint32_t pack_number(const Step& step) {
    auto [it, added] = numbers_.try_emplace(step.pack.id, static_cast<uint32_t>(plan_.packs.size()));
    if (added) plan_.packs.push_back({step.pack.id, step.pack.tier});
    if (!added && step.replace) plan_.packs[it->second].tier = step.pack.tier;
    return it->second;
  }

  Plan& plan_;
  std::map<Id16, uint32_t> numbers_;
};

Plan make_plan() {
  std::mt19937_64 rng(20240611);
  Plan plan;
  for (size_t i = 0; i < kBlobs; ++i) plan.blobs.push_back(spread_id(i, 0xb10b));
  const size_t pack_count = kBlobs / kPerPack;
  std::vector<Step> made;
  Model model(plan);
  for (size_t p = 0; p < pack_count; ++p) {
    Step step{SegmentPack{spread_id(p, 0xbac), static_cast<Tier>(rng() % 3), 0, {}},
              rng() % 5 == 0, {}, (p + 1) * kPerPack};
    uint32_t offset = 0;
    auto put = [&](size_t blob) {
      uint32_t len = 1 + static_cast<uint32_t>(rng() % 5000);
      step.pack.entries.push_back({plan.blobs[blob], pack::BlobKind::Data, offset, len});
      step.blobs.push_back(blob);
      offset += len;
    };
    for (size_t i = p * kPerPack; i < (p + 1) * kPerPack; ++i) put(i);
    // Some blobs already stored elsewhere turn up again.
    for (int k = 0; k < 10 && p > 0; ++k) put(rng() % (p * kPerPack));
    made.push_back(step);
    model.apply(step);
    plan.steps.push_back(std::move(step));
    // Now and then an earlier pack comes again, in another tier.
    if (rng() % 10 == 0) {
      Step again = made[rng() % made.size()];
      again.replace = rng() % 2 == 0;
      again.pack.tier = static_cast<Tier>(rng() % 3);
      model.apply(again);
      plan.steps.push_back(std::move(again));
    }
  }
  return plan;
}

// Where `loc` stands in `history` at `last` or later (-1: not added yet);
// -2 when it stands nowhere there. A blob may come back to an earlier place.
int position(const std::vector<Loc>& history, const std::optional<Loc>& loc, int last) {
  if (!loc) return last == -1 ? -1 : -2;
  for (size_t i = std::max(last, 0); i < history.size(); ++i) {
    if (history[i] == *loc) return static_cast<int>(i);
  }
  return -2;
}

struct Shared {
  std::atomic<bool> done{false};
  std::atomic<size_t> added{0};  // published by the writer after each add
  std::atomic<uint64_t> faults{0};
  std::atomic<uint64_t> lookups{0};
};

// Blobs most lookups ask for: the latest ones, which sit in the delta and
// move to the table when it is merged.
constexpr size_t kRecent = 20'000;

// Looks blobs up until told to stop. A blob added before the lookup began is
// found; its answer is one of its planned locations, never older than one
// this reader saw before; ids never added are never found.
void read_while(const Index& index, const Plan& plan, Shared& shared, int seed) {
  std::mt19937_64 rng(seed);
  std::vector<int8_t> last(plan.blobs.size(), -1);
  uint64_t n = 0;
  while (!shared.done.load(std::memory_order_relaxed)) {
    size_t added = shared.added.load(std::memory_order_acquire);
    size_t b = rng() % plan.blobs.size();
    if (added > 0 && rng() % 4 != 0) b = added - 1 - rng() % std::min(added, kRecent);
    auto loc = index.get(plan.blobs[b]);
    int at = position(plan.history[b], loc, last[b]);
    if (at == -2 || (b < added && !loc)) {
      shared.faults++;
    } else {
      last[b] = static_cast<int8_t>(at);
    }
    if (loc) {
      auto pack = index.pack(loc->pack);
      if (!pack || pack->id != plan.packs[loc->pack].id) shared.faults++;
    }
    if (index.get(spread_id(rng(), 0x0dd))) shared.faults++;
    // Workers look up between other work; readers that never let go of the
    // locks would only starve the writer.
    if (++n % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  shared.lookups += n;
}

void expect_matches_model(const Index& index, const Plan& plan) {
  size_t wrong = 0;
  for (const auto& [id, loc] : plan.model) wrong += index.get(id) != loc;
  EXPECT_EQ(wrong, 0u);
  std::map<Id16, Loc> visited;
  index.each([&](const Id16& id, const Loc& loc) { visited.emplace(id, loc); });
  EXPECT_TRUE(visited == plan.model);
  EXPECT_GE(index.blob_count(), plan.model.size());
  ASSERT_EQ(index.pack_count(), plan.packs.size());
  for (uint32_t n = 0; n < plan.packs.size(); ++n) EXPECT_EQ(index.pack(n), plan.packs[n]) << n;
}

TEST(IndexUnderLoad, LookupsAgreeWithAModelWhileAddsCommitsAndMergesGoOn) {
  const Plan plan = make_plan();
  testing::TempDir dir;
  auto index = open_index(dir.path());
  ASSERT_TRUE(index);

  Shared shared;
  std::vector<std::jthread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] { read_while(*index, plan, shared, r); });
  }
  // Stops the readers however the test ends, before they are joined.
  struct Stop {
    Shared& shared;
    ~Stop() { shared.done = true; }
  } stop{shared};
  size_t merges = 0;
  for (size_t s = 0; s < plan.steps.size(); ++s) {
    ASSERT_TRUE(index->add_pack(plan.steps[s].pack, plan.steps[s].replace));
    shared.added.store(plan.steps[s].added, std::memory_order_release);
    if ((s + 1) % kPacksPerCommit == 0) {
      bool had_delta = std::filesystem::exists(dir / "index.delta");
      ASSERT_TRUE(index->commit());
      merges += had_delta && !std::filesystem::exists(dir / "index.delta");
    }
    if (s % 1000 == 999) {
      ASSERT_TRUE(index->shed());
    }
  }
  ASSERT_TRUE(index->commit());
  shared.done = true;
  readers.clear();

  EXPECT_EQ(shared.faults.load(), 0u) << "of " << shared.lookups.load() << " lookups";
  EXPECT_GE(merges, kBlobs / kMergeEntries - 1);
  expect_matches_model(*index, plan);
  index.reset();
  expect_matches_model(*open_index(dir.path()), plan);
}

}  // namespace
}  // namespace ferrolune::index
