// Reading rtnetlink dumps and judging the default route and the network's
// signature from them. Pure functions of the bytes.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

#include "base/fixed.h"
#include "platform/network.h"

namespace ferrolune::surroundings::sys {
namespace {

// Rounds up to the 4-byte netlink alignment: 5 becomes 8, and 8 stays 8.
constexpr size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Netlink fields are in this machine's byte order and may be unaligned.
template <class T>
T load(const uint8_t* p) {
  return detail::load_native<T>(p);
}

// Calls f(type, body) for each message of a dump until the end marker, an
// error report, or a message whose length does not fit in what is left.
template <class F>
void each_message(ByteView dump, F f) {
  while (dump.size() >= sizeof(nlmsghdr)) {
    auto h = load<nlmsghdr>(dump.data());
    // A length below the header size would make the body length underflow, and a length of 0 would
    // never advance the walk.
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > dump.size()) return;
    if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) return;
    f(h.nlmsg_type, dump.subspan(sizeof(nlmsghdr), h.nlmsg_len - sizeof(nlmsghdr)));
    // The last message may lack its padding: with 18 bytes left and a length of 18, align4 gives
    // 20, and the min keeps the subspan in range.
    dump = dump.subspan(std::min<size_t>(align4(h.nlmsg_len), dump.size()));
  }
}

// Calls f(type, payload) for each attribute of a message's tail.
template <class F>
void each_attribute(ByteView attrs, F f) {
  while (attrs.size() >= sizeof(rtattr)) {
    auto a = load<rtattr>(attrs.data());
    if (a.rta_len < sizeof(rtattr) || a.rta_len > attrs.size()) return;
    // The mask strips the nested and byte-order flag bits, so the type compares equal to the plain
    // RTA_ and NDA_ constants.
    f(a.rta_type & NLA_TYPE_MASK, attrs.subspan(sizeof(rtattr), a.rta_len - sizeof(rtattr)));
    attrs = attrs.subspan(std::min<size_t>(align4(a.rta_len), attrs.size()));
  }
}

// A value shorter than four bytes reads as 0; of a longer one, the first four bytes count.
uint32_t u32_of(ByteView v) { return v.size() >= 4 ? load<uint32_t>(v.data()) : 0; }

// An unknown family gives 0, which default_route uses to pass over routes that are not IP.
size_t address_size(uint8_t family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

std::string address_text(uint8_t family, const Bytes& address) {
  char text[INET6_ADDRSTRLEN] = {};
  // The size is checked first because inet_ntop takes no length and reads as many bytes as the
  // family implies.
  if (address.size() != address_size(family) ||
      ::inet_ntop(family, address.data(), text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

// Bytes 0x0a and 0x1b give "0a:1b"; the separator is left out while the text is still empty.
std::string hardware_text(const Bytes& hardware) {
  std::string out;
  for (uint8_t b : hardware) out += fmt::format("{}{:02x}", out.empty() ? "" : ":", b);
  return out;
}

// Also true for an empty value.
bool all_zero(const Bytes& b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

}  // namespace

std::vector<Route> parse_routes(ByteView dump) {
  std::vector<Route> routes;
  each_message(dump, [&](uint16_t type, ByteView body) {
    if (type != RTM_NEWROUTE || body.size() < sizeof(rtmsg)) return;
    auto m = load<rtmsg>(body.data());
    // The header's table field has only eight bits; an RTA_TABLE attribute, when present, replaces
    // it below with the 32-bit id.
    Route r{m.rtm_family, m.rtm_dst_len, m.rtm_type, m.rtm_table, 0, 0, {}};
    // rtmsg is 12 bytes, so rounding adds nothing and the size check above also covers this
    // offset.
    each_attribute(body.subspan(align4(sizeof(rtmsg))), [&](uint16_t kind, ByteView v) {
      if (kind == RTA_TABLE) r.table = u32_of(v);
      if (kind == RTA_OIF) r.out_interface = u32_of(v);
      if (kind == RTA_PRIORITY) r.metric = u32_of(v);
      if (kind == RTA_GATEWAY && v.size() == address_size(r.family))
        r.gateway.assign(v.begin(), v.end());
    });
    // Routes of every table and type are kept here; default_route does the choosing.
    routes.push_back(std::move(r));
  });
  return routes;
}

std::vector<Neighbour> parse_neighbours(ByteView dump) {
  std::vector<Neighbour> neighbours;
  each_message(dump, [&](uint16_t type, ByteView body) {
    if (type != RTM_NEWNEIGH || body.size() < sizeof(ndmsg)) return;
    auto m = load<ndmsg>(body.data());
    Neighbour n{m.ndm_family, m.ndm_ifindex, {}, {}};
    each_attribute(body.subspan(align4(sizeof(ndmsg))), [&](uint16_t kind, ByteView v) {
      if (kind == NDA_DST) n.address.assign(v.begin(), v.end());
      if (kind == NDA_LLADDR) n.hardware.assign(v.begin(), v.end());
    });
    neighbours.push_back(std::move(n));
  });
  return neighbours;
}

std::optional<Route> default_route(const std::vector<Route>& routes) {
  const Route* best = nullptr;
  // Pairs compare family first, so IPv4 with metric 600 beats IPv6 with metric 100. On a tie the
  // earlier route stays, as the comparison below is strict.
  auto rank = [](const Route& r) { return std::pair(r.family == AF_INET ? 0 : 1, r.metric); };
  for (const Route& r : routes) {
    if (r.dst_len != 0 || r.type != RTN_UNICAST || r.table != RT_TABLE_MAIN) continue;
    if (address_size(r.family) == 0) continue;
    if (best == nullptr || rank(r) < rank(*best)) best = &r;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<std::string> signature_of(const std::vector<Route>& routes,
                                        const std::vector<Neighbour>& neighbours) {
  auto route = default_route(routes);
  if (!route || route->gateway.empty()) return std::nullopt;
  for (const Neighbour& n : neighbours) {
    if (n.family != route->family || n.address != route->gateway) continue;
    // Two links can each have a neighbour with the gateway's address, so the interface must match
    // too. The sign test comes first because -1 would turn into 4294967295 in the cast.
    if (n.interface < 0 || static_cast<uint32_t>(n.interface) != route->out_interface) continue;
    // An entry without a usable hardware address is passed over, not taken as the answer, so a
    // later match can still give the signature.
    if (n.hardware.empty() || all_zero(n.hardware)) continue;
    return fmt::format("{}.router={};router-hardware={}",
                       route->family == AF_INET ? "ipv4" : "ipv6",
                       address_text(route->family, route->gateway), hardware_text(n.hardware));
  }
  return std::nullopt;
}

bool metered_means_expensive(uint32_t metered) { return metered == 1 || metered == 3; }

}  // namespace ferrolune::surroundings::sys
