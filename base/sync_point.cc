#include "base/sync_point.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/thread_safety.h"

namespace ferrolune {

namespace {

struct Point {
  uint64_t reached = 0;
  bool held = false;
  std::function<void()> run;
};

struct Registry {
  // Read without the mutex first, so that an unarmed point costs one load.
  std::atomic<bool> armed{false};
  Mutex mutex;
  std::condition_variable_any changed;
  std::map<std::string, Point, std::less<>> points FL_GUARDED_BY(mutex);
  // Threads inside a function set by `on`: the test's objects it reaches
  // must outlive it.
  uint64_t running FL_GUARDED_BY(mutex) = 0;
};

// Never destroyed: a thread may pass a point while the program ends.
Registry& registry() {
  static Registry* const kRegistry = new Registry;
  return *kRegistry;
}

Point& point(Registry& r, std::string_view name) FL_REQUIRES(r.mutex) {
  auto it = r.points.find(name);
  if (it == r.points.end()) it = r.points.emplace(std::string(name), Point{}).first;
  return it->second;
}

bool held(Registry& r, std::string_view name) FL_REQUIRES(r.mutex) {
  auto it = r.points.find(name);
  return it != r.points.end() && it->second.held;
}

}  // namespace

void sync_point_reached(std::string_view name) {
  Registry& r = registry();
  if (!r.armed.load(std::memory_order_relaxed)) return;
  MutexLock lock(r.mutex);
  if (!r.armed.load(std::memory_order_relaxed)) return;
  Point& p = point(r, name);
  ++p.reached;
  std::function<void()> run = p.run;
  r.changed.notify_all();
  if (run) {
    ++r.running;
    lock.unlock();
    // A test's function may throw into the code under test: the count of
    // threads inside one must come down all the same.
    std::exception_ptr thrown;
    try {
      run();
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    --r.running;
    r.changed.notify_all();
    if (thrown) std::rethrow_exception(thrown);
  }
  r.changed.wait(lock, [&]() FL_REQUIRES(r.mutex) { return !held(r, name); });
}

SyncPoints::SyncPoints() {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  FL_DCHECK(!r.armed.load());  // one at a time
  r.points.clear();
  r.armed = true;
}

SyncPoints::~SyncPoints() {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  r.armed = false;
  r.changed.wait(lock, [&]() FL_REQUIRES(r.mutex) { return r.running == 0; });
  r.points.clear();
  r.changed.notify_all();
}

void SyncPoints::hold(std::string_view name) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  point(r, name).held = true;
}

void SyncPoints::release(std::string_view name) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  point(r, name).held = false;
  r.changed.notify_all();
}

void SyncPoints::on(std::string_view name, std::function<void()> f) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  point(r, name).run = std::move(f);
}

uint64_t SyncPoints::reached(std::string_view name) const {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  auto it = r.points.find(name);
  return it == r.points.end() ? 0 : it->second.reached;
}

bool SyncPoints::wait_until_reached(std::string_view name, uint64_t times,
                                    std::chrono::nanoseconds limit) const {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  return r.changed.wait_for(lock, limit, [&]() FL_REQUIRES(r.mutex) {
    auto it = r.points.find(name);
    return it != r.points.end() && it->second.reached >= times;
  });
}

}  // namespace ferrolune
