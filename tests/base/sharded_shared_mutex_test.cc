#include "base/sharded_shared_mutex.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sync_point.h"

namespace ferrolune {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds; true once it holds.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// State guarded by the lock, checked from inside each critical section:
// the counters catch an overlap, the pair catches a write seen half done.
// The counters are relaxed so that only the lock orders the pair: a race
// detector then sees any ordering the lock fails to give.
struct Guarded {
  static constexpr auto kRelaxed = std::memory_order_relaxed;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<bool> overlap{false};
  long first = 0;
  long second = 0;

  void read() {
    readers_inside.fetch_add(1, kRelaxed);
    if (writers_inside.load(kRelaxed) != 0 || first != second) overlap = true;
    readers_inside.fetch_sub(1, kRelaxed);
  }
  void write() {
    if (writers_inside.fetch_add(1, kRelaxed) != 0 || readers_inside.load(kRelaxed) != 0) overlap = true;
    ++first;
    std::this_thread::yield();
    ++second;
    writers_inside.fetch_sub(1, kRelaxed);
  }
};

// More readers than shards, so that shards are shared too, and several
// writers; half of each take the lock with its try form. The readers keep
// reading until the writers are done, so that every write meets them.
TEST(ShardedSharedMutex, ExcludesUnderManyThreads) {
  constexpr int kReaders = 24;
  constexpr int kWriters = 4;
  ShardedSharedMutex mu;
  Guarded g;
  std::latch start(kReaders + kWriters);
  std::atomic<int> writers_left{kWriters};
  std::atomic<long> written{0};
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      while (writers_left > 0 && std::chrono::steady_clock::now() < give_up) {
        if (t % 2 == 0) {
          std::shared_lock lock(mu);
          g.read();
        } else if (mu.try_lock_shared()) {
          g.read();
          mu.unlock_shared();
        }
      }
    });
  }
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 100; ++i) {
        if (t % 2 == 0) {
          std::unique_lock lock(mu);
          g.write();
          ++written;
        } else if (mu.try_lock()) {
          g.write();
          ++written;
          mu.unlock();
        }
      }
      --writers_left;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(writers_left, 0) << "the writers waited 20 s behind readers";
  EXPECT_FALSE(g.overlap);
  EXPECT_EQ(g.first, written.load());
  EXPECT_EQ(g.second, written.load());
}

// Readers that always overlap one another leave no moment with no reader
// inside; the writer gets in only because it turns new readers away.
TEST(ShardedSharedMutex, WriterIsNotStarvedByContinuousReaders) {
  ShardedSharedMutex mu;
  Guarded g;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 32; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        std::shared_lock lock(mu);
        g.read();
        std::this_thread::sleep_for(50us);
      }
    });
  }
  auto writes = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20; ++i) {
      std::unique_lock lock(mu);
      g.write();
    }
  });
  bool written = writes.wait_for(20s) == std::future_status::ready;
  stop = true;
  for (auto& r : readers) r.join();
  writes.get();
  EXPECT_TRUE(written) << "the writer waited 20 s behind readers";
  EXPECT_FALSE(g.overlap);
}

// A reader that comes after a writer has begun to wait goes after it.
TEST(ShardedSharedMutex, WaitingWriterGoesBeforeLaterReaders) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  SyncPoints points;
  ShardedSharedMutex mu;
  std::atomic<bool> reading{false};
  std::atomic<bool> release{false};
  std::thread first_reader([&] {
    std::shared_lock lock(mu);
    reading = true;
    while (!release) std::this_thread::yield();
  });
  while (!reading) std::this_thread::yield();
  std::atomic<int> order{0};
  std::atomic<int> writer_at{0};
  std::atomic<int> reader_at{0};
  std::thread writer([&] {
    std::unique_lock lock(mu);
    writer_at = ++order;
  });
  // The writer has marked the lock once a try to read fails.
  EXPECT_TRUE(eventually([&] {
    if (!mu.try_lock_shared()) return true;
    mu.unlock_shared();
    return false;
  }));
  std::thread later_reader([&] {
    std::shared_lock lock(mu);
    reader_at = ++order;
  });
  // The later reader has been turned away by the waiting writer's mark.
  EXPECT_TRUE(points.wait_until_reached("sharded_shared_mutex.reader_waits"));
  EXPECT_EQ(order, 0);
  release = true;
  first_reader.join();
  writer.join();
  later_reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
}

enum class Holder { None, Reader, Writer };

// What the try forms answer, from a thread that holds nothing, while
// another thread holds the lock one way or the other.
TEST(ShardedSharedMutex, TryFormsAnswerByWhatIsHeld) {
  struct Case {
    Holder holder;
    bool can_write;
    bool can_read;
  };
  for (const Case& c : {Case{Holder::None, true, true}, Case{Holder::Reader, false, true},
                        Case{Holder::Writer, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.holder));
    ShardedSharedMutex mu;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
      if (c.holder == Holder::Reader) mu.lock_shared();
      if (c.holder == Holder::Writer) mu.lock();
      holding = true;
      while (!release) std::this_thread::yield();
      if (c.holder == Holder::Reader) mu.unlock_shared();
      if (c.holder == Holder::Writer) mu.unlock();
    });
    while (!holding) std::this_thread::yield();
    bool wrote = mu.try_lock();
    if (wrote) mu.unlock();
    bool read = mu.try_lock_shared();
    if (read) mu.unlock_shared();
    EXPECT_EQ(wrote, c.can_write);
    EXPECT_EQ(read, c.can_read);
    release = true;
    holder.join();
    // A failed try leaves nothing held: both forms succeed once the holder
    // is gone.
    EXPECT_TRUE(mu.try_lock());
    mu.unlock();
    EXPECT_TRUE(mu.try_lock_shared());
    mu.unlock_shared();
  }
}

// A writer may hold the lock across file writes and syncs: whoever waits
// for a long hold must sleep, not spin. The bound on the waiters' CPU time
// is generous; spinning through the hold would use all of it.
TEST(ShardedSharedMutex, WaitersSleepThroughALongHold) {
  constexpr auto kHold = 200ms;
  for (bool writer_holds : {true, false}) {
    SCOPED_TRACE(writer_holds ? "readers wait for a writer" : "a writer waits for a reader");
    ShardedSharedMutex mu;
    if (writer_holds) {
      mu.lock();
    } else {
      mu.lock_shared();
    }
    std::atomic<bool> released{false};
    std::atomic<bool> early{false};
    std::vector<std::future<std::chrono::nanoseconds>> waiters;
    for (int t = 0; t < (writer_holds ? 8 : 1); ++t) {
      waiters.push_back(std::async(std::launch::async, [&] {
        auto start = thread_cpu_time();
        if (writer_holds) {
          std::shared_lock lock(mu);
          if (!released) early = true;
        } else {
          std::unique_lock lock(mu);
          if (!released) early = true;
        }
        return thread_cpu_time() - start;
      }));
    }
    std::this_thread::sleep_for(kHold);
    released = true;
    if (writer_holds) {
      mu.unlock();
    } else {
      mu.unlock_shared();
    }
    for (auto& w : waiters) EXPECT_LT(w.get(), kHold / 4);
    EXPECT_FALSE(early);
  }
}

}  // namespace
}  // namespace ferrolune
