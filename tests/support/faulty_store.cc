/*
 * Puts faults between a caller and a wrapped store. The five counted operations first go through
 * enter(), which runs the hook, counts the call, waits and may hand back an error that ends the
 * call there; put and remove then pass their result through leave(), which can turn a success into
 * a lost answer. Setters and calls share the rules under one mutex, released before a sleep, a
 * hook or a call of the wrapped store.
 */
#include "tests/support/faulty_store.h"

#include "base/error_kinds.h"

namespace ferrolune::testing {
namespace {

// 404 becomes Refused and carries its status; 429 and 503 become Unwell with the text alone, and
// so does a status outside the 4xx range such as 302.
Error status_error(uint16_t status) {
  bool for_good = status >= 400 && status < 500 && status != 408 && status != 429;
  std::string text = fmt::format("storage answered HTTP {}", status);
  if (for_good) return Error::of(store::Refused{status, std::move(text)});
  return Error::of(store::Unwell{std::move(text)});
}

}  // namespace

FaultyStore::FaultyStore(std::shared_ptr<store::Store> inner, const platform::Sleeper& sleeper)
    : inner_(std::move(inner)), sleeper_(sleeper) {}

void FaultyStore::fail_nth(Op op, uint64_t nth, Error error) {
  std::lock_guard lock(mutex_);
  // Stored under the absolute call number: after 3 calls of `op`, nth 1 gives 4, the number
  // enter() reaches next. An nth of 0 names a call already past and never fires.
  failures_.insert_or_assign({op, calls_[op] + nth}, std::move(error));
}

void FaultyStore::answer(Op op, uint16_t status, std::string key_prefix) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(op, Answer{status, std::move(key_prefix)});
}

void FaultyStore::lose_answers(Op op, std::string key_prefix) {
  std::lock_guard lock(mutex_);
  lost_.insert_or_assign(op, std::move(key_prefix));
}

void FaultyStore::delay(Op op, std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  delays_[op] = d;
}

void FaultyStore::after_list(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  after_list_ = std::move(hook);
}

void FaultyStore::before_call(std::function<void(Op, std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  before_call_ = std::move(hook);
}

void FaultyStore::clear() {
  std::lock_guard lock(mutex_);
  // The call counts stay, so a later fail_nth() still numbers from all the calls made so far.
  failures_.clear();
  answers_.clear();
  lost_.clear();
  delays_.clear();
  after_list_ = nullptr;
  before_call_ = nullptr;
  ready_.reset();
}

uint64_t FaultyStore::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<Error> FaultyStore::enter(Op op, std::string_view key) {
  std::function<void(Op, std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = before_call_;
  }
  // Run on a copy and without the lock, so the hook may call this store's setters. The call isn't
  // counted yet: fail_nth(op, 1) from inside the hook hits this very call, unless another thread's
  // call of `op` is counted first.
  if (hook) hook(op, key);
  std::optional<Error> fault;
  std::chrono::nanoseconds wait{0};
  {
    std::lock_guard lock(mutex_);
    uint64_t n = ++calls_[op];
    if (auto it = delays_.find(op); it != delays_.end()) wait = it->second;
    // A failure set for this exact call wins over a standing answer and is used up by it; the
    // answer stays for later calls.
    if (auto it = failures_.find({op, n}); it != failures_.end()) {
      fault = it->second;
      failures_.erase(it);
    } else if (auto a = answers_.find(op); a != answers_.end() && key.starts_with(a->second.key_prefix)) {
      fault = status_error(a->second.status);
    }
  }
  // Failing calls wait too, so a fault arrives as late as a success would.
  sleeper_.sleep(wait);
  return fault;
}

Result<void> FaultyStore::leave(Op op, std::string_view key, Result<void> answer) {
  std::lock_guard lock(mutex_);
  auto it = lost_.find(op);
  // Only a success can be lost; a real failure from the wrapped store goes back as it is.
  if (!answer || it == lost_.end() || !key.starts_with(it->second)) return answer;
  return fail(store::Unwell{"storage's answer didn't arrive"});
}

Result<void> FaultyStore::put(std::string_view key, ByteView bytes, pack::Tier tier,
                              control::Control& control) {
  if (auto e = enter(Op::Put, key)) return fail(*e);
  return leave(Op::Put, key, inner_->put(key, bytes, tier, control));
}

Result<Bytes> FaultyStore::get(std::string_view key) {
  if (auto e = enter(Op::Get, key)) return fail(*e);
  return inner_->get(key);
}

Result<Bytes> FaultyStore::get_range(std::string_view key, uint64_t offset, uint64_t length) {
  if (auto e = enter(Op::GetRange, key)) return fail(*e);
  return inner_->get_range(key, offset, length);
}

Result<std::vector<store::ObjectInfo>> FaultyStore::list(std::string_view prefix) {
  if (auto e = enter(Op::List, prefix)) return fail(*e);
  auto listed = inner_->list(prefix);
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = after_list_;
  }
  // The listing is already taken, so what the hook changes in the wrapped store comes too late for
  // it. The hook also runs when the listing failed.
  if (hook) hook(prefix);
  return listed;
}

Result<void> FaultyStore::remove(std::string_view key) {
  if (auto e = enter(Op::Remove, key)) return fail(*e);
  return leave(Op::Remove, key, inner_->remove(key));
}

Result<void> FaultyStore::report_usage(uint64_t stored_bytes) { return inner_->report_usage(stored_bytes); }
Result<bool> FaultyStore::ready_to_write() {
  {
    std::lock_guard lock(mutex_);
    ++ready_asked_;
    if (ready_) return *ready_;
  }
  return inner_->ready_to_write();
}
void FaultyStore::set_ready_to_write(std::optional<bool> ready) {
  std::lock_guard lock(mutex_);
  ready_ = ready;
}
uint64_t FaultyStore::ready_asked() const {
  std::lock_guard lock(mutex_);
  return ready_asked_;
}
Result<store::Thaw> FaultyStore::thaw(std::string_view key) { return inner_->thaw(key); }
void FaultyStore::set_clock_offset(std::optional<int64_t> offset) {
  std::lock_guard lock(mutex_);
  // The outer optional says whether an answer is set, the inner one is the answer: passing none
  // makes clock_offset() answer none, not ask the wrapped store.
  clock_offset_ = offset;
}
std::optional<int64_t> FaultyStore::clock_offset() {
  {
    std::lock_guard lock(mutex_);
    if (clock_offset_) return *clock_offset_;
  }
  return inner_->clock_offset();
}
void FaultyStore::on_instruction(store::InstructionHandler handler) {
  inner_->on_instruction(std::move(handler));
}

}  // namespace ferrolune::testing
