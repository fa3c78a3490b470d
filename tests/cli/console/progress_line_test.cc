// The progress line on standard error: written over in place, padded over a
// longer line before it, cleared before a notice and at the end, and
// nothing at all when it isn't shown.
#include "cli/console/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace ferrolune::main {
namespace {

// Work that ends once the line has been asked for its text `calls` times,
// the text of each call given by `texts` (the last one for every call
// after). The first text is asked for at the first tick, so no call is
// missed.
class Ticks {
 public:
  explicit Ticks(std::vector<std::function<std::string()>> texts) : texts_(std::move(texts)) {}

  std::optional<std::string> text() {
    std::function<std::string()> next;
    {
      std::lock_guard lock(mutex_);
      next = texts_[std::min(calls_, texts_.size() - 1)];
      ++calls_;
      asked_.notify_all();
    }
    return next();
  }
  void wait_for_calls(size_t n) {
    std::unique_lock lock(mutex_);
    asked_.wait(lock, [&] { return calls_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
  std::vector<std::function<std::string()>> texts_;
  size_t calls_ = 0;
};

TEST(ProgressLine, ShorterLinesArePaddedANoticeGoesAboveAndTheEndClearsIt) {
  Ticks ticks({[] { return "12 of 40 packs"; }, [] { return "3 of 4"; },
               [] {
                 say_on_stderr("Waiting while Ferrolune is paused.");
                 return "5 of 6";
               }});
  const ProgressLine line{.shown = true, .end = LineEnd::kCleared, .text = [&] { return ticks.text(); }};
  ::testing::internal::CaptureStderr();
  show_progress_while([&] { ticks.wait_for_calls(3); }, line);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The last line may be drawn again should the work end only after a
  // further tick.
  const std::regex said(
      "\r12 of 40 packs"
      "\r3 of 4        "
      "\r              \rWaiting while Ferrolune is paused.\n"
      "(\r5 of 6)+"
      "\r      \r");
  EXPECT_TRUE(std::regex_match(err, said)) << err;
}

TEST(ProgressLine, WithNothingDrawnTheEndIsAsTheLineSays) {
  struct Case {
    const char* what;
    bool shown;
    LineEnd end;
    std::string err;
  } cases[] = {
      {"not shown", false, LineEnd::kKept, ""},
      {"cleared: nothing was drawn", true, LineEnd::kCleared, ""},
      {"kept: the line break comes anyway", true, LineEnd::kKept, "\n"},
  };
  for (const Case& c : cases) {
    // Nothing to tell, should a tick come first on a loaded machine.
    const ProgressLine line{
        .shown = c.shown, .end = c.end, .text = [] { return std::optional<std::string>(); }};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(with_progress([] { return 7; }, line), 7) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.what;
  }
}

}  // namespace
}  // namespace ferrolune::main
