// A reader-writer lock whose readers scale across cores and cost little.
//
// A plain std::shared_mutex keeps one reader count: every shared lock and
// unlock writes the same cache line, so lookups from many threads queue on
// that line even though none of them waits for another. Here each thread
// reads under one of several shards, each a single word on its own cache
// line, so a shared lock is one atomic add to the thread's own shard and its
// release one atomic subtract. A writer (one at a time) marks every shard,
// which turns new readers away, then waits for the readers already in to
// leave: a stream of readers cannot starve a writer. Every wait blocks in
// the kernel, so a writer may hold the lock across file writes and syncs
// without the readers it keeps out spinning.
//
// Readers and writers exclude each other exactly as with one shared_mutex,
// so lock order rules are unchanged. Meets the SharedMutex requirements
// (WriterLock and ReaderLock, which let the compiler check the members it
// guards; std::unique_lock, std::shared_lock); try_lock and try_lock_shared never
// block, and may fail while another thread is trying to write. A thread must
// release a shared lock on the thread that took it, and must not take a
// shared lock it already holds: a waiting writer would turn the second away
// while it waits for the first.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>  // std::shared_lock, which callers may take on it

#include "base/thread_safety.h"

namespace ferrolune {

// The lock and unlock functions are what the compiler's lock check takes on
// trust: a writer holds `writers_` from lock() to unlock(), across calls,
// which the check cannot follow inside them.
class FL_CAPABILITY("mutex") ShardedSharedMutex {
 public:
  void lock() FL_ACQUIRE() FL_NO_THREAD_SAFETY_ANALYSIS;
  bool try_lock() FL_TRY_ACQUIRE(true) FL_NO_THREAD_SAFETY_ANALYSIS;
  void unlock() FL_RELEASE() FL_NO_THREAD_SAFETY_ANALYSIS;

  void lock_shared() FL_ACQUIRE_SHARED() FL_NO_THREAD_SAFETY_ANALYSIS {
    std::atomic<uint32_t>& word = mine();
    if (word.fetch_add(1) & kWriter) [[unlikely]] wait_to_read(word);
  }
  bool try_lock_shared() FL_TRY_ACQUIRE_SHARED(true) FL_NO_THREAD_SAFETY_ANALYSIS {
    std::atomic<uint32_t>& word = mine();
    if (!(word.fetch_add(1) & kWriter)) [[likely]] return true;
    leave(word);
    return false;
  }
  void unlock_shared() FL_RELEASE_SHARED() FL_NO_THREAD_SAFETY_ANALYSIS { leave(mine()); }

 private:
  static constexpr size_t kShards = 16;
  // A shard's word counts the readers in under it (and, for a moment, those
  // turned away on their way back out); this bit is the mark of a writer
  // that holds the lock or waits for it. Reader and writer meet on the one
  // word, so the add that lets a reader in also tells it whether a writer
  // came first. Every operation on it is sequentially consistent, as the
  // waits' check for sleepers needs; a read-modify-write costs the same at
  // any order on the hardware we run on.
  static constexpr uint32_t kWriter = uint32_t{1} << 31;

  struct alignas(64) Shard {
    std::atomic<uint32_t> word{0};
  };

  // The last reader out of a marked shard wakes the writer waiting for it.
  // Nothing here reads the lock after the subtract: once it lands, a writer
  // may take the lock and its owner destroy it.
  static void leave(std::atomic<uint32_t>& word) {
    if (word.fetch_sub(1) == (kWriter | 1)) [[unlikely]] word.notify_all();
  }
  static void wait_to_read(std::atomic<uint32_t>& word);
  void unmark(size_t shards);

  // Threads are dealt shards in turn when they first read, so up to
  // kShards readers never share a line.
  static size_t my_shard() {
    thread_local size_t shard = kShards;  // constant: no guard on each call
    if (shard == kShards) [[unlikely]] shard = next_shard();
    return shard;
  }
  static size_t next_shard();
  std::atomic<uint32_t>& mine() { return shards_[my_shard()].word; }

  std::array<Shard, kShards> shards_;
  Mutex writers_;  // held by the writer that marks the shards
};

}  // namespace ferrolune
