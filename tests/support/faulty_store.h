// A store that wraps another and misbehaves on request, for testing how
// callers cope with storage that fails, refuses, lags or changes under them.
//
// Faults are set up before or between calls and apply to calls made after;
// everything else is passed to the wrapped store unchanged. Thread-safe: the
// rules are guarded by a mutex that is never held across a call of the
// wrapped store, a delay or a hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "platform/sleeper.h"

namespace ferrolune::testing {

enum class Op : uint8_t { Put, Get, GetRange, List, Remove };

class FaultyStore final : public store::Store {
 public:
  explicit FaultyStore(std::shared_ptr<store::Store> inner,
                       const platform::Sleeper& sleeper = platform::system_sleeper());

  // The nth call of `op` from now (1: the next one) fails with `error`
  // without reaching the wrapped store.
  void fail_nth(Op op, uint64_t nth, Error error);
  // Calls of `op` whose key (or listing prefix) begins with `key_prefix` are
  // answered with an HTTP status until clear(): store::Refused for a 4xx
  // other than 408 and 429, which storage means for good, and store::Unwell
  // for anything else, which may pass.
  void answer(Op op, uint16_t status, std::string key_prefix = "");
  // Calls of `op` (Put or Remove) whose key begins with `key_prefix` reach
  // the wrapped store and then fail as store::Unwell until clear(): the
  // answer was lost on its way back, though the change was made.
  void lose_answers(Op op, std::string key_prefix = "");
  // Every call of `op` waits `d` on the sleeper before going on.
  void delay(Op op, std::chrono::nanoseconds d);
  // Runs after each listing has come back from the wrapped store and before
  // its result reaches the caller: where another computer's change lands
  // between a listing and the reads that follow it.
  void after_list(std::function<void(std::string_view prefix)> hook);
  // Runs as each call arrives, before its fault, its delay or the wrapped
  // store: where something else happens at the moment of a given call (a
  // drive unplugged, a clock jumping ahead).
  void before_call(std::function<void(Op op, std::string_view key)> hook);
  // From now on clock_offset() answers `offset` instead of the wrapped
  // store: storage's clock as far from this computer's as a test needs.
  void set_clock_offset(std::optional<int64_t> offset);
  // From now on ready_to_write() answers `ready` instead of the wrapped
  // store (none: the wrapped store again): storage that still won't take
  // writes after refusing them for payment or space.
  void set_ready_to_write(std::optional<bool> ready);
  // Calls of ready_to_write() so far.
  uint64_t ready_asked() const;
  // Drops every fault.
  void clear();
  // Calls of `op` so far, failed ones included.
  uint64_t calls(Op op) const;

  Result<void> put(std::string_view key, ByteView bytes, pack::Tier tier,
                   control::Control& control) override;
  Result<Bytes> get(std::string_view key) override;
  Result<Bytes> get_range(std::string_view key, uint64_t offset, uint64_t length) override;
  Result<std::vector<store::ObjectInfo>> list(std::string_view prefix) override;
  Result<void> remove(std::string_view key) override;
  Result<void> report_usage(uint64_t stored_bytes) override;
  Result<bool> ready_to_write() override;
  Result<store::Thaw> thaw(std::string_view key) override;
  std::optional<int64_t> clock_offset() override;
  void on_instruction(store::InstructionHandler handler) override;

 private:
  struct Answer {
    uint16_t status;
    std::string key_prefix;
  };
  // Counts the call and gives the fault it meets, if any; waits any delay.
  std::optional<Error> enter(Op op, std::string_view key);
  // What a call that reached the wrapped store answers.
  Result<void> leave(Op op, std::string_view key, Result<void> answer);

  std::shared_ptr<store::Store> inner_;
  const platform::Sleeper& sleeper_;
  mutable std::mutex mutex_;
  std::map<Op, uint64_t> calls_;
  std::map<std::pair<Op, uint64_t>, Error> failures_;  // by the call number they hit
  std::map<Op, Answer> answers_;
  std::map<Op, std::string> lost_;  // key prefixes by op
  std::map<Op, std::chrono::nanoseconds> delays_;
  std::function<void(std::string_view)> after_list_;
  std::function<void(Op, std::string_view)> before_call_;
  std::optional<std::optional<int64_t>> clock_offset_;
  std::optional<bool> ready_;
  uint64_t ready_asked_ = 0;
};

}  // namespace ferrolune::testing
