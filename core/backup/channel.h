// A bounded channel between threads: any number of senders and receivers,
// at most `capacity` messages waiting.
//
// `send` waits while the channel is full and fails (giving the message back
// to nobody: it is dropped) once no receiver is left or the channel was
// closed. `receive` waits while it is empty and gives nothing once it is
// empty and no sender is left or it was closed. Both have forms with a time
// limit. Senders and receivers are handles: the channel notices the last of
// either kind going, so a side that ends, however it ends, never leaves the
// other waiting for ever.
//
// Thread-safety: every operation may be called from any thread; each handle
// is used by one thread at a time (copy it for another). One mutex guards
// the queue and is held only to move a message in or out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "base/sync_point.h"
#include "base/thread_safety.h"

namespace ferrolune::backup {

template <class T>
class Channel {
  struct Core {
    explicit Core(size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    Mutex mutex;
    std::condition_variable_any not_full, not_empty;
    std::deque<T> queue FL_GUARDED_BY(mutex);
    const size_t capacity;
    size_t senders FL_GUARDED_BY(mutex) = 0;
    size_t receivers FL_GUARDED_BY(mutex) = 0;
    bool closed FL_GUARDED_BY(mutex) = false;
  };

 public:
  class Sender;
  class Receiver;
  static std::pair<Sender, Receiver> make(size_t capacity) {
    auto core = std::make_shared<Core>(capacity);
    return {Sender(core), Receiver(core)};
  }

  // Whether the message went in; false once the receivers are gone or the
  // channel is closed, or (with a limit) when it stayed full that long.
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : Sender(o.core_) {}
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(Sender o) {
      std::swap(core_, o.core_);
      return *this;
    }
    ~Sender() { reset(); }

    bool send(T message) { return send_until(std::move(message), std::nullopt); }
    bool send_for(T message, std::chrono::nanoseconds limit) {
      return send_until(std::move(message), std::chrono::steady_clock::now() + limit);
    }
    // Ends the channel for both sides; waiting messages can still be received.
    void close() {
      if (!core_) return;
      MutexLock lock(core_->mutex);
      core_->closed = true;
      core_->not_full.notify_all();
      core_->not_empty.notify_all();
    }
    void reset() {
      if (!core_) return;
      {
        MutexLock lock(core_->mutex);
        if (--core_->senders == 0) core_->not_empty.notify_all();
      }
      core_.reset();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {
      if (!core_) return;
      MutexLock lock(core_->mutex);
      ++core_->senders;
    }
    bool send_until(T message,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
      Core& c = *core_;
      MutexLock lock(c.mutex);
      auto ready = [&]() FL_REQUIRES(c.mutex) {
        return c.closed || c.receivers == 0 || c.queue.size() < c.capacity;
      };
      // Reached with the channel's lock held: a test may wait for it, not hold it.
      if (!ready()) FL_SYNC_POINT("channel.send_waits");
      if (deadline) {
        if (!c.not_full.wait_until(lock, *deadline, ready)) return false;
      } else {
        c.not_full.wait(lock, ready);
      }
      if (c.closed || c.receivers == 0) return false;
      c.queue.push_back(std::move(message));
      c.not_empty.notify_one();
      return true;
    }
    std::shared_ptr<Core> core_;
  };

  // A message, or nothing once the channel is empty and ended (or, with a
  // limit, stayed empty that long).
  class Receiver {
   public:
    Receiver() = default;
    Receiver(const Receiver& o) : Receiver(o.core_) {}
    Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)) {}
    Receiver& operator=(Receiver o) {
      std::swap(core_, o.core_);
      return *this;
    }
    ~Receiver() { reset(); }

    std::optional<T> receive() { return receive_until(std::nullopt); }
    std::optional<T> receive_for(std::chrono::nanoseconds limit) {
      return receive_until(std::chrono::steady_clock::now() + limit);
    }
    void reset() {
      if (!core_) return;
      {
        MutexLock lock(core_->mutex);
        if (--core_->receivers == 0) core_->not_full.notify_all();
      }
      core_.reset();
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {
      if (!core_) return;
      MutexLock lock(core_->mutex);
      ++core_->receivers;
    }
    std::optional<T> receive_until(
        std::optional<std::chrono::steady_clock::time_point> deadline) {
      Core& c = *core_;
      MutexLock lock(c.mutex);
      auto ready = [&]() FL_REQUIRES(c.mutex) {
        return !c.queue.empty() || c.closed || c.senders == 0;
      };
      if (deadline) {
        if (!c.not_empty.wait_until(lock, *deadline, ready)) return std::nullopt;
      } else {
        c.not_empty.wait(lock, ready);
      }
      if (c.queue.empty()) return std::nullopt;
      T message = std::move(c.queue.front());
      c.queue.pop_front();
      c.not_full.notify_one();
      return message;
    }
    std::shared_ptr<Core> core_;
  };
};

}  // namespace ferrolune::backup
