/*
 * Builds the set that sigwait takes and adds it to the thread's mask, where signals blocked
 * earlier stay blocked.
 */
#include "platform/stop_signals.h"

#include <pthread.h>

namespace ferrolune::platform {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

sigset_t block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace ferrolune::platform
