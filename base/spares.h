// Idle buffers kept for reuse. Memory taken afresh is mapped and cleared by
// the system a page at a time on its first use; one given back still has its
// pages, so the next taker's writes cost only themselves.
//
// Contract: `take` gives an idle one, or a default (empty) one when none is
// idle; `give_back` keeps what is worth keeping while fewer than `keep` are
// idle and frees the rest.
//
// Thread-safety: any number of threads may take and give back at once; one
// lock guards the idle list and is held only to move one in or out.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/thread_safety.h"

namespace ferrolune {

template <class T>
class Spares {
 public:
  explicit Spares(size_t keep) : keep_(keep) {}

  T take() FL_EXCLUDES(lock_) {
    MutexLock hold(lock_);
    if (idle_.empty()) return T{};
    T spare = std::move(idle_.back());
    idle_.pop_back();
    return spare;
  }

  void give_back(T&& spare, bool worth_keeping = true) FL_EXCLUDES(lock_) {
    T freed;  // dropped after the lock is let go
    MutexLock hold(lock_);
    if (worth_keeping && idle_.size() < keep_) {
      idle_.push_back(std::move(spare));
    } else {
      freed = std::move(spare);
    }
  }

 private:
  Mutex lock_;
  std::vector<T> idle_ FL_GUARDED_BY(lock_);
  const size_t keep_;
};

}  // namespace ferrolune
