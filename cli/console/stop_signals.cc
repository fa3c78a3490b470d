#include "cli/console/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace ferrolune::main {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void stop_on_signals(std::shared_ptr<control::Control> control) {
  block_stop_signals();
  std::thread([control = std::move(control)] {
    sigset_t set = stop_signals();
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    std::thread([set] {
      int again = 0;
      if (sigwait(&set, &again) == 0) _exit(kSecondSignalStatus);
    }).detach();
    control->stop();
  }).detach();
}

}  // namespace ferrolune::main
