// The cache trim: only the meta packs of one snapshot's trees stay cached,
// and a walk that cannot finish deletes nothing.
#include "core/upkeep/trim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "tests/core/upkeep/history.h"

namespace ferrolune::retention {
namespace {
using namespace testing;
namespace fs = std::filesystem;

struct TrimTest : HistoryTest {
  // Two snapshots whose trees lie in separate meta packs, both cached.
  TrimTest() {
    older = backup({{"a/one", noise(kChunk)}}, 1'700'000'100);
    newer = backup({{"b/two", noise(kChunk)}}, 1'700'000'200);
    read_back(older);
    read_back(newer);
  }
  std::set<std::string> cached() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(state / "cache"))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::string meta_of(const repo::Snapshot& s) {
    const Id16 root = s.roots[0].tree;
    return hex::encode(repo->index()->pack(repo->index()->get(root)->pack)->id);
  }

  repo::Snapshot older, newer;
  control::Control control;
};

TEST_F(TrimTest, KeepsOnlyTheSnapshotsMetaPacks) {
  ASSERT_EQ(cached(), (std::set<std::string>{meta_of(older), meta_of(newer)}));
  auto freed = trim_cache_to_reach(*repo, newer, control);
  ASSERT_TRUE(freed) << freed.error().full();
  EXPECT_GT(*freed, 0u);
  EXPECT_EQ(cached(), std::set<std::string>{meta_of(newer)});
}

TEST_F(TrimTest, AWalkThatCannotFinishDeletesNothing) {
  const std::set<std::string> before = cached();
  control::Control paused;
  paused.pause();
  auto stopped = trim_cache_to_reach(*repo, newer, paused);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().has<control::Stopped>());
  EXPECT_EQ(cached(), before);

  // The newer snapshot's trees are gone from storage and from the cache.
  const std::string pack = meta_of(newer);
  for (const std::string& key : keys_under("packs/meta/")) {
    if (key.ends_with(pack)) {
      ASSERT_TRUE(plain->remove(key));
    }
  }
  fs::remove(state / "cache" / pack);
  auto failed = trim_cache_to_reach(*repo, newer, control);
  ASSERT_FALSE(failed);
  EXPECT_EQ(cached(), std::set<std::string>{meta_of(older)});
}

}  // namespace
}  // namespace ferrolune::retention
