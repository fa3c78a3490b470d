// A thread that waits for one descriptor to become ready and calls a handler
// each time, until the object goes.
//
// The descriptor stays the caller's and must outlive the PollThread. The
// handler must clear what made the descriptor ready (read the message, the
// timer count), or it is called again at once. Stopping goes through an
// eventfd, so a thread blocked in poll ends promptly.
//
// Thread-safety: the handler runs on the thread alone; the destructor asks
// the thread to stop and waits for a running call to end, so it must not be
// called from the handler.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"
#include "platform/fd.h"

namespace ferrolune::platform {

class PollThread {
 public:
  // `events` as for poll(2) (POLLIN, POLLPRI); POLLERR and POLLHUP also wake
  // the handler. Fails when no eventfd or thread can be made.
  static Result<std::unique_ptr<PollThread>> start(int fd, short events,
                                                   std::function<void()> on_ready);
  ~PollThread();
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

 private:
  PollThread(Fd stop, std::function<void()> on_ready);
  void run(int fd, short events);

  Fd stop_;
  std::function<void()> on_ready_;
  std::jthread thread_;
};

}  // namespace ferrolune::platform
