#include "platform/poll_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace ferrolune::platform {

PollThread::PollThread(Fd stop, std::function<void()> on_ready)
    : stop_(std::move(stop)), on_ready_(std::move(on_ready)) {}

Result<std::unique_ptr<PollThread>> PollThread::start(int fd, short events,
                                                      std::function<void()> on_ready) {
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.ok()) return fail_errno("eventfd");
  std::unique_ptr<PollThread> t(new PollThread(std::move(stop), std::move(on_ready)));
  try {
    t->thread_ = std::jthread([p = t.get(), fd, events] { p->run(fd, events); });
  } catch (const std::system_error& e) {
    return fail(Error::os(e.code().value(), "start thread"));
  }
  return t;
}

PollThread::~PollThread() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow, which
    // a single stop never reaches.
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void PollThread::run(int fd, short events) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // nothing to wait on any more: the caller's descriptor is gone
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLNVAL) return;
    if (fds[0].revents != 0) on_ready_();
  }
}

}  // namespace ferrolune::platform
