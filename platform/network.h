// The network this computer is on, from the kernel's routing tables over
// rtnetlink.
//
// Satisfied: a default route exists (IPv4 or IPv6, main table). Expensive:
// NetworkManager calls the primary connection metered (sure or guessed);
// false where NetworkManager or the system bus is absent. Constrained:
// always false, as Linux has no data-saving mode to ask about.
// The signature of a network is its default route's gateway together with
// the gateway's hardware address from the neighbour table, so that two
// networks that both use 192.168.1.1 still tell apart; none without a
// gateway or before the gateway's address is known (IPv4 preferred, then
// the lowest metric).
// The parsers take the bytes of a dump as the kernel sends them: several
// messages, each length-checked; a message or attribute that does not fit
// ends the walk, so hostile or truncated input never reads out of bounds.
// `NetworkWatch` calls its handler once at start (on the caller's thread)
// and then on its own thread whenever links, addresses or routes change.
//
// Thread-safety: the functions keep no state. A NetworkWatch's handler
// never runs twice at once; the destructor waits for a running call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::surroundings::sys {

struct NetworkPath {
  bool satisfied = false;
  bool expensive = false;
  bool constrained = false;
  bool operator==(const NetworkPath&) const = default;
};

struct Route {
  uint8_t family = 0;   // AF_INET or AF_INET6
  uint8_t dst_len = 0;  // 0 for a default route
  uint8_t type = 0;     // RTN_UNICAST for a route that carries traffic
  uint32_t table = 0;
  uint32_t out_interface = 0;
  uint32_t metric = 0;
  Bytes gateway;  // 4 or 16 bytes; empty without one
};

struct Neighbour {
  uint8_t family = 0;
  int32_t interface = 0;
  Bytes address;
  Bytes hardware;  // empty while the address is not resolved
};

std::vector<Route> parse_routes(ByteView dump);
std::vector<Neighbour> parse_neighbours(ByteView dump);

std::optional<Route> default_route(const std::vector<Route>& routes);
std::optional<std::string> signature_of(const std::vector<Route>& routes,
                                        const std::vector<Neighbour>& neighbours);

// NetworkManager's NMMetered value: 1 yes, 3 guessed yes.
bool metered_means_expensive(uint32_t metered);

std::optional<std::string> network_signature();
NetworkPath network_path_now();

class NetworkWatch {
 public:
  // Fails when no netlink socket or thread can be had.
  static Result<std::unique_ptr<NetworkWatch>> start(std::function<void(NetworkPath)> on_path);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  struct State;

 private:
  explicit NetworkWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrolune::surroundings::sys
