#include "cli/console/progress_line.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "base/thread_safety.h"
#include "cli/console/console.h"
#include "platform/stop_signals.h"

namespace ferrolune::main {
namespace {

// What the progress line holds of the screen: the width it covers now.
class Screen {
 public:
  void draw(std::string_view text) FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::string out = "\r";
    out += text;
    if (text.size() < width_) out.append(width_ - text.size(), ' ');
    if (text.size() > width_) width_ = text.size();
    write(out);
  }
  void clear() FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    clear_held();
  }
  void end_kept() FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    width_ = 0;
    write("\n");
  }
  void say(std::string_view line) FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    clear_held();
    write(std::string(line) + "\n");
  }

 private:
  void clear_held() FL_REQUIRES(mutex_) {
    if (width_ == 0) return;
    write("\r" + std::string(width_, ' ') + "\r");
    width_ = 0;
  }
  static void write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  Mutex mutex_;
  size_t width_ FL_GUARDED_BY(mutex_) = 0;
};

Screen& screen() {
  static Screen the_screen;
  return the_screen;
}

}  // namespace

bool progress_shown(bool json) { return !json && ::isatty(STDERR_FILENO) == 1; }

void show_progress_while(const std::function<void()>& work, const ProgressLine& line) {
  if (!line.shown) {
    work();
    return;
  }
  {
    // The work stays on the calling thread, which takes the stop signals
    // (stop_signals.h: the main thread, before any thread starts); the line
    // is drawn on a thread that never takes them, or one would end the
    // process before the work could stop and let go of what it holds. The
    // drawer is told to stop and joined as this block ends, also when the
    // work throws, and wakes at once when told.
    std::jthread drawer([&](std::stop_token stop) {
      platform::block_stop_signals();
      std::mutex mutex;
      std::condition_variable_any tick;
      std::unique_lock lock(mutex);
      for (;;) {
        tick.wait_for(lock, stop, kProgressEvery, [] { return false; });
        if (stop.stop_requested()) return;
        if (std::optional<std::string> text = line.text()) screen().draw(*text);
      }
    });
    work();
  }
  // Whatever the outcome, so that what follows (the summary, or the error)
  // starts at the beginning of a line.
  if (line.end == LineEnd::kKept) {
    screen().end_kept();
  } else {
    screen().clear();
  }
}

void say_on_stderr(std::string_view line) { screen().say(line); }

std::string done_of_total(uint64_t done, uint64_t total, std::string_view one,
                          std::string_view many, uint64_t bytes_done, uint64_t bytes_total) {
  return fmt::format("{} of {} {}, {} of {}", done, total, total == 1 ? one : many,
                     format_size(bytes_done), format_size(bytes_total));
}

}  // namespace ferrolune::main
