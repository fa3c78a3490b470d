// Sync points: named places in threaded code where a test can learn that a
// thread got there, hold it there until released, or run something there,
// so that a test of threads orders them instead of sleeping and hoping.
//
// FL_SYNC_POINT("module.what") marks a place. It is compiled in only where
// NDEBUG is not defined, as FL_DCHECK is: in the Debug trees, where the
// tests run. Every optimised build (the shipped binary is one) defines
// NDEBUG, and there a point is nothing at all; a test that needs a point
// skips itself where `kSyncPointsCompiledIn` is false.
//
// A test arms points through one `SyncPoints` at a time; everything it armed
// goes with it, and threads it held go on. While none exists a point costs
// one atomic load, and nothing is counted. A point reached with a lock held
// says so where it is marked: holding a thread there would keep the lock
// held, so a test only waits for it or runs something there that takes no
// lock of that code.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#if !defined(NDEBUG)
#define FL_SYNC_POINT(name) ::ferrolune::sync_point_reached(name)
#else
#define FL_SYNC_POINT(name) \
  do {                      \
  } while (0)
#endif

namespace ferrolune {

#if !defined(NDEBUG)
inline constexpr bool kSyncPointsCompiledIn = true;
#else
inline constexpr bool kSyncPointsCompiledIn = false;
#endif

// What FL_SYNC_POINT calls: counts the arrival, runs what the test set to
// run there, and waits while the point is held.
void sync_point_reached(std::string_view name);

class SyncPoints {
 public:
  SyncPoints();
  // Releases every held thread and forgets every point.
  ~SyncPoints();
  SyncPoints(const SyncPoints&) = delete;
  SyncPoints& operator=(const SyncPoints&) = delete;

  // Threads that reach `name` from now on wait there until `release`.
  void hold(std::string_view name);
  void release(std::string_view name);
  // Runs `f` on each thread that reaches `name`, before it would be held.
  void on(std::string_view name, std::function<void()> f);
  // How many times `name` was reached since this object was made.
  uint64_t reached(std::string_view name) const;
  // Waits until `name` has been reached `times` times in all; false when
  // `limit` passed first.
  bool wait_until_reached(std::string_view name, uint64_t times = 1,
                          std::chrono::nanoseconds limit = std::chrono::seconds(30)) const;
};

}  // namespace ferrolune
