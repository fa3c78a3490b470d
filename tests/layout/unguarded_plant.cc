// Compiled only by the thread-safety check: a guarded member touched
// without its lock, which the clang build must refuse.
#include "base/thread_safety.h"

namespace {

struct Counter {
  ferrolune::Mutex mutex;
  int value FL_GUARDED_BY(mutex) = 0;
};

}  // namespace

int bump_guarded(Counter& c) {
  ferrolune::MutexLock lock(c.mutex);
  return ++c.value;
}

#ifdef FERROLUNE_PLANT_UNGUARDED
int bump_unguarded(Counter& c) { return ++c.value; }
#endif
