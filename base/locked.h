// A value that threads share, behind a mutex no caller can reach. Every
// touch goes through one call that holds the mutex for exactly its own
// length: `copy` takes the whole value out, `set` puts a new one in, `read`
// and `update` run a function on it in place (const or not) and hand back
// what the function returns. The function must not return a reference into
// the value, nor keep one: it would outlive the lock (a reference result is
// refused at compile time).
//
// A function given to `read` or `update` runs with this value's mutex held;
// it may call into another Locked only where the two are always taken in
// the same order, and never waits or sleeps. It calls storage only where
// the owner of the value says why the lock must cover that call.
//
// Thread-safety: every member may be called from any thread at once. With
// clang, the value is marked as guarded by the mutex, so code that reached
// it some other way would not build.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/thread_safety.h"

namespace ferrolune {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  T copy() const FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }

  void set(T value) FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }

  template <class F>
  decltype(auto) read(F&& f) const FL_EXCLUDES(mutex_) {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, const T&>>,
                  "a reference into the value would outlive the lock");
    MutexLock lock(mutex_);
    return std::invoke(std::forward<F>(f), std::as_const(value_));
  }

  template <class F>
  decltype(auto) update(F&& f) FL_EXCLUDES(mutex_) {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, T&>>,
                  "a reference into the value would outlive the lock");
    MutexLock lock(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }

  // `update` only when the mutex is free at once: none when another thread
  // holds it, so that a caller that must not block can try again later.
  template <class F>
  std::optional<std::invoke_result_t<F, T&>> try_update(F&& f) FL_EXCLUDES(mutex_) {
    using R = std::invoke_result_t<F, T&>;
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>,
                  "try_update needs a value to tell a run from a miss");
    if (!mutex_.try_lock()) return std::nullopt;
    MutexLock lock(mutex_, std::adopt_lock);
    return std::optional<R>(std::invoke(std::forward<F>(f), value_));
  }

 private:
  mutable Mutex mutex_;
  T value_ FL_GUARDED_BY(mutex_);
};

}  // namespace ferrolune
