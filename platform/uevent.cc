/*
 * Turns kernel datagrams and a timer into calls of one handler. `start` puts a thread on `run`,
 * which polls a stop descriptor and the event socket with a timeout up to the next periodic look.
 * Waiting datagrams go through `drain` and `parse_uevent`, and the handler runs once when one
 * matches or the time is up. It is told nothing about the event, so it has to look for itself.
 * Destruction signals the stop descriptor and joins the thread.
 */
#include "platform/uevent.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace ferrolune::platform {
namespace {

// The kernel's own multicast group; the device manager's is 2.
constexpr uint32_t kKernelGroup = 1;
// Uevents are at most a few kilobytes (the kernel's buffer is 2 KiB of
// variables); a larger datagram is cut and then fails to read.
constexpr size_t kLargest = 8192;

std::string_view text_of(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<Uevent> parse_uevent(ByteView message) {
  std::string_view rest = text_of(message);
  size_t end = rest.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, end);
  size_t at = header.find('@');
  // Both sides of the "@" must be non-empty: "add@/devices/x" splits into "add" and "/devices/x",
  // while "@/devices/x" and "add@" give none.
  if (at == std::string_view::npos || at == 0 || at + 1 == header.size()) return std::nullopt;
  Uevent event{std::string(header.substr(0, at)), std::string(header.substr(at + 1)), {}};
  rest.remove_prefix(end + 1);
  while (!rest.empty()) {
    end = rest.find('\0');
    // With no NUL left, `end` is npos and substr takes the rest, so an unterminated last field is
    // still read.
    std::string_view field = rest.substr(0, end);
    if (field.starts_with("SUBSYSTEM=")) event.subsystem = field.substr(10);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (event.subsystem.empty()) return std::nullopt;
  return event;
}

Result<Fd> open_uevent_socket() {
  Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!fd.ok()) return fail_errno("socket(NETLINK_KOBJECT_UEVENT)");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = kKernelGroup;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return fail_errno("bind(NETLINK_KOBJECT_UEVENT)");
  }
  return fd;
}

UeventWatch::UeventWatch(Fd events, Fd stop, Options options, std::function<void()> on_change)
    : events_(std::move(events)),
      stop_(std::move(stop)),
      options_(std::move(options)),
      on_change_(std::move(on_change)) {}

Result<std::unique_ptr<UeventWatch>> UeventWatch::start(Fd events, Options options,
                                                        std::function<void()> on_change) {
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.ok()) return fail_errno("eventfd");
  std::unique_ptr<UeventWatch> w(
      new UeventWatch(std::move(events), std::move(stop), std::move(options), std::move(on_change)));
  try {
    // The watch is already at its final heap address, so the thread's pointer stays valid when the
    // unique_ptr is moved to the caller.
    w->thread_ = std::jthread([p = w.get()] { p->run(); });
  } catch (const std::system_error& e) {
    return fail(Error::os(e.code().value(), "start thread"));
  }
  return w;
}

UeventWatch::~UeventWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // Nothing reads the eventfd, so its counter stays non-zero and the stop is seen even if the
    // thread is inside the handler at this moment.
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

// Goes on after a match until the queue is empty, so a burst of waiting events leads to one
// handler call, not one each.
bool UeventWatch::drain() {
  bool watched = false;
  Bytes buffer(kLargest);
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    ssize_t n = ::recvfrom(events_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // ENOBUFS: events were lost while the queue was full; look anyway.
      if (errno == ENOBUFS) watched = true;
      return watched;
    }
    if (n == 0) return watched;
    if (from.ss_family == AF_NETLINK && reinterpret_cast<sockaddr_nl&>(from).nl_pid != 0) continue;
    auto event = parse_uevent(ByteView(buffer.data(), static_cast<size_t>(n)));
    if (event && std::ranges::find(options_.subsystems, event->subsystem) !=
                     options_.subsystems.end()) {
      watched = true;
    }
  }
}

void UeventWatch::run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_look = Clock::now() + options_.every;
  for (;;) {
    // Rounded up so that the look isn't early: 0.4 ms left polls for 1 ms. An overdue look is
    // negative and gets clamped to 0, which makes poll return at once.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next_look - Clock::now());
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {events_.get(), POLLIN, 0}};
    // With a closed event descriptor only the stop descriptor is polled, and fds[1].revents keeps
    // its initial 0.
    const nfds_t count = events_.ok() ? 2 : 1;
    int ready = ::poll(fds, count, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0) return;
    bool look = ready == 0;
    if (ready > 0) {
      const bool gone = fds[1].revents & (POLLERR | POLLHUP | POLLNVAL);
      if (fds[1].revents & POLLIN) look = drain();
      if (gone) events_.close();
    }
    // `next_look` stays unchanged, so a stream of unwatched events can't put off the periodic
    // look.
    if (!look) continue;
    on_change_();
    // Counted from the handler's end, so a slow handler is still followed by a full interval.
    next_look = Clock::now() + options_.every;
  }
}

}  // namespace ferrolune::platform
