// A reader-writer lock whose readers scale across cores.
//
// A plain std::shared_mutex keeps one reader count: every shared lock and
// unlock writes the same cache line, so lookups from many threads queue on
// that line even though none of them waits for another. Here each thread
// reads under one of several shards, each on its own cache line; a writer
// takes every shard, in order. Readers and writers exclude each other
// exactly as with one shared_mutex, so lock order rules are unchanged.
//
// Meets the SharedMutex requirements (std::unique_lock, std::shared_lock).
// A thread must release a shared lock on the thread that took it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace ferrolune {

class ShardedSharedMutex {
 public:
  void lock() {
    for (auto& s : shards_) s.mu.lock();
  }
  bool try_lock() {
    for (size_t i = 0; i < kShards; ++i) {
      if (!shards_[i].mu.try_lock()) {
        while (i > 0) shards_[--i].mu.unlock();
        return false;
      }
    }
    return true;
  }
  void unlock() {
    for (size_t i = kShards; i > 0; --i) shards_[i - 1].mu.unlock();
  }

  void lock_shared() { mine().lock_shared(); }
  bool try_lock_shared() { return mine().try_lock_shared(); }
  void unlock_shared() { mine().unlock_shared(); }

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    std::shared_mutex mu;
  };

  // Threads are dealt shards in turn when they first read, so up to
  // kShards readers never share a line.
  static size_t my_shard() {
    static std::atomic<size_t> next{0};
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
  }
  std::shared_mutex& mine() { return shards_[my_shard()].mu; }

  std::array<Shard, kShards> shards_;
};

}  // namespace ferrolune
