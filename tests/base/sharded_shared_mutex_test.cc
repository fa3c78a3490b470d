#include "base/sharded_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrolune {
namespace {

// More readers than shards, so that shards are shared too; a writer must
// still exclude every one of them, and they must not exclude each other.
TEST(ShardedSharedMutex, WritersExcludeReadersOnEveryShard) {
  ShardedSharedMutex mu;
  std::atomic<int> readers_inside{0};
  std::atomic<bool> writer_inside{false};
  std::atomic<bool> overlap{false};

  std::vector<std::thread> readers;
  for (int t = 0; t < 24; ++t) {
    readers.emplace_back([&] {
      // Bounded, and with a pause between reads: readers that never let go
      // would starve the writer (the shards favour readers).
      for (int i = 0; i < 500; ++i) {
        {
          std::shared_lock lock(mu);
          ++readers_inside;
          if (writer_inside) overlap = true;
          --readers_inside;
        }
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    std::unique_lock lock(mu);
    writer_inside = true;
    if (readers_inside != 0) overlap = true;
    writer_inside = false;
  }
  for (auto& r : readers) r.join();
  EXPECT_FALSE(overlap);
}

TEST(ShardedSharedMutex, TryLockFailsWhileAnyReaderHoldsAndLeavesNothingHeld) {
  ShardedSharedMutex mu;
  std::atomic<bool> reading{false};
  std::atomic<bool> release{false};
  std::thread reader([&] {
    std::shared_lock lock(mu);
    reading = true;
    while (!release) std::this_thread::yield();
  });
  while (!reading) std::this_thread::yield();
  EXPECT_FALSE(mu.try_lock());
  // The failed try gave back the shards it had taken: readers still get in.
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
  release = true;
  reader.join();
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

}  // namespace
}  // namespace ferrolune
