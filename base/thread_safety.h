// Lock rules the compiler checks. With clang and -Wthread-safety, a member
// marked FL_GUARDED_BY(m) may be touched only while `m` is held, and a
// function marked FL_REQUIRES(m) / FL_EXCLUDES(m) only with / without it.
// GCC ignores the marks; the clang build of the tree enforces them.
//
// `Mutex` and `MutexLock` are std::mutex and a scoped lock that carry the
// marks (the standard library's own don't). A MutexLock can be released and
// taken again, so it also serves std::condition_variable_any.
// `SharedMutex` is std::shared_mutex with the marks; `WriterLock` and
// `ReaderLock` hold it, or any other marked reader-writer lock, for the
// scope. A try that won (`try_lock`) is handed to a WriterLock with
// std::adopt_lock, so that the check sees it released on every path.
//
// Lock order: FL_ACQUIRED_BEFORE / FL_ACQUIRED_AFTER on a mutex member name
// the mutexes it is taken before or after. clang checks them (with
// -Wthread-safety-beta) wherever one function takes both; an order that
// passes through a call (a Locked<T> takes its mutex inside its own
// members) is out of its sight and is written in the owner's header.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define FL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define FL_THREAD_ATTRIBUTE(x)
#endif

#define FL_CAPABILITY(x) FL_THREAD_ATTRIBUTE(capability(x))
#define FL_SCOPED_CAPABILITY FL_THREAD_ATTRIBUTE(scoped_lockable)
#define FL_GUARDED_BY(x) FL_THREAD_ATTRIBUTE(guarded_by(x))
#define FL_PT_GUARDED_BY(x) FL_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define FL_REQUIRES(...) FL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define FL_REQUIRES_SHARED(...) FL_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define FL_EXCLUDES(...) FL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define FL_ACQUIRED_BEFORE(...) FL_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define FL_ACQUIRED_AFTER(...) FL_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define FL_ACQUIRE(...) FL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define FL_ACQUIRE_SHARED(...) FL_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define FL_RELEASE(...) FL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define FL_RELEASE_SHARED(...) FL_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define FL_RELEASE_GENERIC(...) FL_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define FL_TRY_ACQUIRE(...) FL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define FL_TRY_ACQUIRE_SHARED(...) FL_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define FL_RETURN_CAPABILITY(x) FL_THREAD_ATTRIBUTE(lock_returned(x))
#define FL_NO_THREAD_SAFETY_ANALYSIS FL_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace ferrolune {

class FL_CAPABILITY("mutex") Mutex {
 public:
  void lock() FL_ACQUIRE() { mutex_.lock(); }
  void unlock() FL_RELEASE() { mutex_.unlock(); }
  bool try_lock() FL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

class FL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) FL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller holds already (after a try_lock that won).
  MutexLock(Mutex& mutex, std::adopt_lock_t) FL_REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() FL_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For std::condition_variable_any, which releases the lock while it waits.
  void lock() FL_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() FL_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

class FL_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() FL_ACQUIRE() { mutex_.lock(); }
  void unlock() FL_RELEASE() { mutex_.unlock(); }
  bool try_lock() FL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void lock_shared() FL_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() FL_RELEASE_SHARED() { mutex_.unlock_shared(); }
  bool try_lock_shared() FL_TRY_ACQUIRE_SHARED(true) { return mutex_.try_lock_shared(); }

 private:
  std::shared_mutex mutex_;
};

template <class M>
class FL_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(M& mutex) FL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a lock the caller holds already (after a try_lock that won).
  WriterLock(M& mutex, std::adopt_lock_t) FL_REQUIRES(mutex) : mutex_(mutex) {}
  ~WriterLock() FL_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  M& mutex_;
};

template <class M>
class FL_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(M& mutex) FL_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderLock() FL_RELEASE_GENERIC() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  M& mutex_;
};

}  // namespace ferrolune
