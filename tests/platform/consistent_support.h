// What the consistent-view tests share: a snapshot tool that answers as
// told, keeps the date of the snapshot it pretends sits at the place and
// records the deletions asked of it (thread-safe, since a late request ends
// on a thread of its own); tools around it; reading a file whole; and
// waiting, boundedly, for work on a detached thread to show.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/consistent.h"
#include "platform/snapshot_tool.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

class FakeSnapshotTool final : public consistent::SnapshotTool {
 public:
  explicit FakeSnapshotTool(std::optional<consistent::Volume> volume = consistent::Volume{"/", 1})
      : volume_(std::move(volume)) {}

  // What the next requests give, after `delay`.
  void answer(Result<consistent::Made> made, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(made);
    delay_ = delay;
  }
  // What the next requests give once `let_go` is called (or a minute has
  // passed, so that a test that never lets go still ends).
  void answer_when_let_go(Result<consistent::Made> made) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(made);
    delay_ = std::chrono::minutes(1);
    held_ = true;
  }
  // A request that reaches the tool only after this answers at once.
  void let_go() {
    std::lock_guard lock(mutex_);
    held_ = false;
    delay_ = {};
    let_go_.notify_all();
  }
  // Pretends a snapshot with this date sits at the place.
  void place(std::optional<std::string> date) {
    std::lock_guard lock(mutex_);
    present_ = std::move(date);
  }
  std::optional<std::string> present() const {
    std::lock_guard lock(mutex_);
    return present_;
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::optional<consistent::Volume> volume_of(const std::filesystem::path&) const override { return volume_; }
  Result<consistent::Made> make(const std::filesystem::path&, const std::filesystem::path&,
                                std::chrono::nanoseconds) const override {
    std::unique_lock lock(mutex_);
    ++requests_;
    if (held_) {
      let_go_.wait_for(lock, delay_, [&] { return !held_; });
    } else {
      const std::chrono::milliseconds delay = delay_;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    if (answer_ && answer_->date) present_ = answer_->date;
    return answer_;
  }
  std::optional<std::string> date_at(const std::filesystem::path&) const override {
    std::lock_guard lock(mutex_);
    return present_;
  }
  void remove(const std::filesystem::path&, std::chrono::nanoseconds) const override {
    std::lock_guard lock(mutex_);
    if (present_) removed_.push_back(*present_);
    present_.reset();
  }

 private:
  std::optional<consistent::Volume> volume_;
  mutable std::mutex mutex_;
  mutable std::condition_variable let_go_;
  Result<consistent::Made> answer_ = consistent::Made{};
  std::chrono::milliseconds delay_{0};
  bool held_ = false;
  mutable std::optional<std::string> present_;
  mutable std::vector<std::string> removed_;
  mutable int requests_ = 0;
};

// Tools around a fake: a fake clock and its sleeper, and detached work run
// at once on the caller's thread (or on a thread of its own when `threads`).
// The sleeper must be made on the clock.
inline consistent::Tools fake_tools(std::shared_ptr<FakeSnapshotTool> tool,
                                    std::shared_ptr<platform::FakeClock> clock,
                                    std::shared_ptr<platform::FakeSleeper> sleeper, bool threads = false) {
  consistent::Tools tools{.snapshots = std::move(tool), .clock = clock, .sleeper = sleeper, .detach = {}};
  if (threads) {
    tools.detach = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  } else {
    tools.detach = [](std::function<void()> work) { work(); };
  }
  return tools;
}

// The moment the tests take their views, on the fake clock.
inline constexpr uint64_t kNow = 1'780'000'000;

// A fake tool with a fake clock (and its sleeper) beside a state folder.
struct FakeSetup {
  explicit FakeSetup(uint64_t now, std::optional<consistent::Volume> volume = consistent::Volume{"/", 1})
      : tool(std::make_shared<FakeSnapshotTool>(std::move(volume))),
        clock(std::make_shared<platform::FakeClock>(static_cast<int64_t>(now))),
        sleeper(std::make_shared<platform::FakeSleeper>(*clock)) {}
  consistent::Tools tools(bool threads = false) const { return fake_tools(tool, clock, sleeper, threads); }

  TempDir dir;
  std::shared_ptr<FakeSnapshotTool> tool;
  std::shared_ptr<platform::FakeClock> clock;
  std::shared_ptr<platform::FakeSleeper> sleeper;
};

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace ferrolune::testing
