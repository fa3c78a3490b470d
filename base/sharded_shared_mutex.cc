// The waiting side of ShardedSharedMutex: writers, and readers turned away.
#include "base/sharded_shared_mutex.h"

#include "base/sync_point.h"

namespace ferrolune {

size_t ShardedSharedMutex::next_shard() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) % kShards;
}

// The add in lock_shared found a writer's mark. The reader takes its count
// back, so that the writer does not wait for it, and sleeps until the mark
// is gone before trying again.
void ShardedSharedMutex::wait_to_read(std::atomic<uint32_t>& word) {
  for (;;) {
    leave(word);
    FL_SYNC_POINT("sharded_shared_mutex.reader_waits");
    for (uint32_t now = word.load(); now & kWriter; now = word.load()) word.wait(now);
    if (!(word.fetch_add(1) & kWriter)) return;
  }
}

// Marks every shard before waiting on any, so that no new reader gets in
// anywhere while the writer waits for the ones inside.
void ShardedSharedMutex::lock() {
  writers_.lock();
  for (Shard& s : shards_) s.word.fetch_or(kWriter);
  for (Shard& s : shards_) {
    for (uint32_t now = s.word.load(); now != kWriter; now = s.word.load()) s.word.wait(now);
  }
}

// Marks only shards with no reader in, and gives back what it marked at the
// first that has one.
bool ShardedSharedMutex::try_lock() {
  if (!writers_.try_lock()) return false;
  for (size_t i = 0; i < kShards; ++i) {
    uint32_t empty = 0;
    if (!shards_[i].word.compare_exchange_strong(empty, kWriter)) {
      unmark(i);
      writers_.unlock();
      return false;
    }
  }
  return true;
}

// The mark goes before the next writer may set its own.
void ShardedSharedMutex::unlock() {
  unmark(kShards);
  writers_.unlock();
}

// Lifts the mark from the first `shards` shards and wakes their readers.
void ShardedSharedMutex::unmark(size_t shards) {
  for (size_t i = 0; i < shards; ++i) {
    shards_[i].word.fetch_and(~kWriter);
    shards_[i].word.notify_all();
  }
}

}  // namespace ferrolune
