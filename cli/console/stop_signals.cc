#include "cli/console/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "cli/console/told.h"
#include "core/control/serving.h"
#include "platform/stop_signals.h"

namespace ferrolune::main {
namespace {

constexpr int kSignalStatusBase = 128;

std::atomic<int> first_signal{0};

// Ends the process at once, as `signal` would, with the words of a stop:
// on a terminal a progress line may be showing, so the words take its place.
[[noreturn]] void end_now(int signal) {
  static constexpr std::string_view kCleared = "\r\033[K";
  static constexpr std::string_view kStopped = "Error: stopped\n";
  if (isatty(STDERR_FILENO) == 1) (void)!::write(STDERR_FILENO, kCleared.data(), kCleared.size());
  (void)!::write(STDERR_FILENO, kStopped.data(), kStopped.size());
  _exit(kSignalStatusBase + signal);
}

}  // namespace

void on_stop_signals(std::function<void()> stop) {
  const sigset_t set = platform::block_stop_signals();
  std::thread([stop = std::move(stop), set] {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    // Two signals pending at once come lowest number first, whatever their
    // order: the second one is already here, so it ends the process now
    // rather than racing the stop of the first.
    const timespec now{};
    if (const int second = sigtimedwait(&set, nullptr, &now); second > 0) end_now(second);
    first_signal = signal;
    std::thread([set] {
      int again = 0;
      if (sigwait(&set, &again) == 0) end_now(again);
    }).detach();
    // The process does one job: nothing it waits on outside is wanted now.
    control::stop_every_call();
    stop();
  }).detach();
}

void stop_on_signals(std::shared_ptr<control::Control> control) {
  on_stop_signals([control = std::move(control)] { control->stop(); });
}

Stopping stop_work_on_signals() {
  Stopping stopping;
  on_stop_signals([control = stopping.control, hang_up = stopping.hang_up] {
    control->stop();
    hang_up->now();
  });
  return stopping;
}

void end_on_stop_signals() {
  on_stop_signals([] { end_now(stop_signal()); });
}

Error stopped_by_signal(Error failure) {
  if (stop_signal() == 0 || failure.is<Told>()) return failure;
  return Error::of(control::Stopped{});
}

int stop_signal() { return first_signal.load(); }

int status_after_stop(int failed) {
  const int signal = stop_signal();
  return signal != 0 ? kSignalStatusBase + signal : failed;
}

}  // namespace ferrolune::main
