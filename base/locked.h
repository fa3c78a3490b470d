// A value behind its own mutex, for state that threads share: take the
// mutex to read or change `value`, or take a whole copy with `copy`.
// Thread-safety: as the mutex makes it.
#pragma once

#include <mutex>

namespace ferrolune {

template <class T>
struct Locked {
  mutable std::mutex mutex;
  T value;
  T copy() const {
    std::lock_guard lock(mutex);
    return value;
  }
};

}  // namespace ferrolune
