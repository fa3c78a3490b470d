// The progress line of long work: one line on standard error, written over
// in place ("\r") at most every 250 ms while the work runs, and cleared, or
// ended with a line break where it is kept, before what the command prints
// when the work is over. Lines said meanwhile (`say_on_stderr`, the waiting
// notice) go above it: the line is cleared first and drawn again at the
// next tick, so that no notice lands in the middle of it.
//
// A line shorter than the one before is padded with blanks over what the
// longer one left; clearing writes blanks over the longest line drawn.
//
// Thread-safety: one screen per process behind a mutex; the ticks, the
// notices and the ending may come from any thread. `show_progress_while`
// runs the work on the caller's thread, which keeps taking the stop signals,
// and ticks on a thread of its own that never takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolune::main {

inline constexpr std::chrono::milliseconds kProgressEvery{250};

// Whether a command shows its progress: only to a person at a terminal,
// and never into output meant for a program (`--json`).
bool progress_shown(bool json);

// What becomes of the line when the work is over.
enum class LineEnd {
  kCleared,  // blanked out, when one was drawn
  kKept,     // left on the screen, followed by a line break in any case
};

struct ProgressLine {
  bool shown = false;
  LineEnd end = LineEnd::kCleared;
  // The line now, without "\r"; none while there is nothing to tell yet
  // (the line drawn last, if any, stays).
  std::function<std::optional<std::string>()> text;
};

// Runs `work` on this thread and, while it runs and the line is shown,
// draws the line every 250 ms from a thread of its own; then ends the line
// as it says, once the work is over rather than at the next tick.
void show_progress_while(const std::function<void()>& work, const ProgressLine& line);

// The same for work with a result.
template <class Work>
auto with_progress(Work&& work, const ProgressLine& line) -> decltype(work()) {
  std::optional<decltype(work())> result;
  show_progress_while([&] { result.emplace(work()); }, line);
  return std::move(*result);
}

// Writes `line` and a line break on standard error, above the progress line
// when one is drawn.
void say_on_stderr(std::string_view line);

// "3 of 8 files, 48 MB of 128 MB": how far work on countable things (`one`
// and `many` name them) and their bytes has got.
std::string done_of_total(uint64_t done, uint64_t total, std::string_view one,
                          std::string_view many, uint64_t bytes_done, uint64_t bytes_total);

}  // namespace ferrolune::main
