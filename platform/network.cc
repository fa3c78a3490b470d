#include "platform/network.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"
#include "platform/poll_thread.h"
#include "platform/system_bus.h"

namespace ferrolune::surroundings::sys {
namespace {

// Routing and neighbour tables of a desktop fit in a few kilobytes; this
// bounds a table that keeps growing while it is read.
constexpr size_t kDumpCap = 16u << 20;

platform::Fd route_socket(uint32_t groups) {
  platform::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.ok()) return fd;
  timeval wait{2, 0};  // the kernel answers at once; never hang on it
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
  return fd;
}

// Asks for a whole table and gathers the answer up to its end marker.
Result<Bytes> dump(uint16_t type, size_t header_size) {
  platform::Fd fd = route_socket(0);
  if (!fd.ok()) return fail_errno("socket(NETLINK_ROUTE)");
  Bytes request(NLMSG_SPACE(header_size), 0);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(request.size());
  h.nlmsg_type = type;
  h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  h.nlmsg_seq = 1;
  std::memcpy(request.data(), &h, sizeof h);  // family AF_UNSPEC: all of them
  if (::send(fd.get(), request.data(), request.size(), 0) < 0) return fail_errno("send(netlink)");
  Bytes out;
  Bytes buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_errno("recv(netlink)");
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (out.size() > kDumpCap) return fail("the routing table is too large to read");
    // The end marker is the last message of the last part.
    nlmsghdr last{};
    for (size_t at = 0; at + sizeof last <= static_cast<size_t>(n);) {
      std::memcpy(&last, buffer.data() + at, sizeof last);
      if (last.nlmsg_len < sizeof last) break;
      if (last.nlmsg_type == NLMSG_DONE || last.nlmsg_type == NLMSG_ERROR) return out;
      at += NLMSG_ALIGN(last.nlmsg_len);
    }
  }
}

std::vector<Route> routes_now() {
  Result<Bytes> bytes = dump(RTM_GETROUTE, sizeof(rtmsg));
  return bytes ? parse_routes(*bytes) : std::vector<Route>{};
}

bool metered_now() {
  auto metered =
      platform::bus_number({"org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                            "org.freedesktop.NetworkManager", "Metered"});
  return metered && metered_means_expensive(*metered);
}

}  // namespace

std::optional<std::string> network_signature() {
  std::vector<Route> routes = routes_now();
  Result<Bytes> neighbours = dump(RTM_GETNEIGH, sizeof(ndmsg));
  if (!neighbours) return std::nullopt;
  return signature_of(routes, parse_neighbours(*neighbours));
}

NetworkPath network_path_now() {
  NetworkPath path;
  path.satisfied = default_route(routes_now()).has_value();
  path.expensive = path.satisfied && metered_now();
  return path;
}

struct NetworkWatch::State {
  platform::Fd socket;
  std::function<void(NetworkPath)> on_path;
  std::unique_ptr<platform::PollThread> thread;

  void changed() {
    // Drain what arrived; an overflow (ENOBUFS) only means we missed
    // messages, and the tables are read afresh anyway.
    uint8_t sink[8192];
    for (;;) {
      ssize_t n = ::recv(socket.get(), sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
      break;
    }
    on_path(network_path_now());
  }
};

NetworkWatch::NetworkWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
NetworkWatch::~NetworkWatch() { state_->thread.reset(); }

Result<std::unique_ptr<NetworkWatch>> NetworkWatch::start(
    std::function<void(NetworkPath)> on_path) {
  auto state = std::make_unique<State>();
  state->socket = route_socket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                               RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  if (!state->socket.ok()) return fail_errno("socket(NETLINK_ROUTE)");
  state->on_path = std::move(on_path);
  state->on_path(network_path_now());
  State* s = state.get();
  state->thread =
      FL_TRY(platform::PollThread::start(s->socket.get(), POLLIN, [s] { s->changed(); }));
  return std::unique_ptr<NetworkWatch>(new NetworkWatch(std::move(state)));
}

}  // namespace ferrolune::surroundings::sys
