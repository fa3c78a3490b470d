#include "cli/console/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/stop_signals.h"

namespace ferrolune::main {

void stop_on_signals(std::shared_ptr<control::Control> control) {
  const sigset_t set = platform::block_stop_signals();
  std::thread([control = std::move(control), set] {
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
