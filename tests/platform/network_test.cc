/*
 * Feeds hand-built netlink dumps to the route and neighbour parsers, then checks the real tables
 * and the change watch against the running kernel. `Dump` lays out the bytes, `add_route` and
 * `add_neighbour` fill them, and the parsed lists go on to `default_route` and `signature_of`, so
 * the expected answers don't depend on the machine. The tests on live tables can only compare
 * sources that should agree. The watch test makes its own change of routes, in a child process
 * with a separate network namespace, and is skipped where that isn't permitted.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/crash.h"

namespace ferrolune::surroundings::sys {
namespace {

// A dump as the kernel sends it, built message by message.
class Dump {
 public:
  // Puts the fixed header first, padded so that the attributes start on a 4-byte boundary, then
  // appends each attribute in the order given and hands the body to `raw`.
  template <class Header>
  Dump& message(uint16_t type, const Header& header,
                std::vector<std::pair<uint16_t, Bytes>> attrs) {
    Bytes body(NLMSG_ALIGN(sizeof header), 0);
    std::memcpy(body.data(), &header, sizeof header);
    for (const auto& [kind, value] : attrs) {
      // The length counts the attribute's header and value but not the padding, while the space
      // reserved below includes it. A 6-byte hardware address has length 10 and takes 12 bytes.
      rtattr a{static_cast<uint16_t>(RTA_LENGTH(value.size())), kind};
      // Kept as an offset, because the resize may move the buffer.
      size_t at = body.size();
      body.resize(at + RTA_SPACE(value.size()), 0);
      std::memcpy(body.data() + at, &a, sizeof a);
      std::memcpy(body.data() + at + RTA_LENGTH(0), value.data(), value.size());
    }
    return raw(type, body);
  }
  // Appends one message to the dump. The header states the length without padding, and the
  // zero-filled space after it keeps the next message aligned, as a reader steps by the aligned
  // length.
  Dump& raw(uint16_t type, const Bytes& body) {
    nlmsghdr h{static_cast<uint32_t>(NLMSG_LENGTH(body.size())), type, NLM_F_MULTI, 1, 0};
    size_t at = bytes.size();
    bytes.resize(at + NLMSG_SPACE(body.size()), 0);
    std::memcpy(bytes.data() + at, &h, sizeof h);
    std::memcpy(bytes.data() + at + NLMSG_HDRLEN, body.data(), body.size());
    return *this;
  }
  // The end marker carries a 4-byte status, zero for success.
  Dump& done() { return raw(NLMSG_DONE, Bytes(4, 0)); }
  Bytes bytes;
};

// Host byte order, as netlink carries these integers.
Bytes u32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// Gives the address in network byte order, 4 bytes or 16. The check catches a mistyped address in
// a test's own table.
Bytes address(int family, const char* text) {
  Bytes b(family == AF_INET ? 4 : 16);
  EXPECT_EQ(::inet_pton(family, text, b.data()), 1) << text;
  return b;
}

struct RouteSpec {
  int family = AF_INET;
  const char* gateway = nullptr;
  uint32_t oif = 2;
  uint32_t metric = 0;
  uint8_t dst_len = 0;
  uint32_t table = RT_TABLE_MAIN;
};

void add_route(Dump& d, const RouteSpec& r) {
  rtmsg m{};
  m.rtm_family = static_cast<uint8_t>(r.family);
  m.rtm_dst_len = r.dst_len;
  // The header's field has only 8 bits. Table 1000 doesn't fit, so the header says unspecified and
  // the full number travels in RTA_TABLE.
  m.rtm_table = static_cast<uint8_t>(r.table < 256 ? r.table : RT_TABLE_UNSPEC);
  m.rtm_type = RTN_UNICAST;
  std::vector<std::pair<uint16_t, Bytes>> attrs = {
      {RTA_TABLE, u32(r.table)}, {RTA_OIF, u32(r.oif)}, {RTA_PRIORITY, u32(r.metric)}};
  // A route without a gateway lacks the attribute altogether, instead of carrying an empty one.
  if (r.gateway) attrs.push_back({RTA_GATEWAY, address(r.family, r.gateway)});
  d.message(RTM_NEWROUTE, m, attrs);
}

void add_neighbour(Dump& d, int family, const char* ip, int ifindex, Bytes hardware) {
  ndmsg m{};
  m.ndm_family = static_cast<uint8_t>(family);
  m.ndm_ifindex = ifindex;
  std::vector<std::pair<uint16_t, Bytes>> attrs = {{NDA_DST, address(family, ip)}};
  // An empty address stands for a neighbour that isn't resolved: the entry exists but has no
  // hardware attribute.
  if (!hardware.empty()) attrs.push_back({NDA_LLADDR, hardware});
  d.message(RTM_NEWNEIGH, m, attrs);
}

const Bytes kRouterMac = {0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x22};
const Bytes kOtherMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

TEST(Network, TheSignatureIsTheDefaultGatewayAndItsHardwareAddress) {
  struct Case {
    const char* name;
    std::vector<RouteSpec> routes;
    bool satisfied;
    std::optional<std::string> signature;
  } cases[] = {
      {"one default route",
       {{AF_INET, "192.168.1.1", 2, 600}},
       true,
       "ipv4.router=192.168.1.1;router-hardware=aa:bb:cc:00:11:22"},
      {"the lowest metric wins",
       {{AF_INET, "192.168.1.1", 2, 600}, {AF_INET, "10.0.0.1", 3, 100}},
       true,
       "ipv4.router=10.0.0.1;router-hardware=02:00:00:00:00:07"},
      {"IPv4 before IPv6",
       {{AF_INET6, "fe80::1", 2, 1}, {AF_INET, "192.168.1.1", 2, 600}},
       true,
       "ipv4.router=192.168.1.1;router-hardware=aa:bb:cc:00:11:22"},
      {"IPv6 alone",
       {{AF_INET6, "fe80::1", 2, 1024}},
       true,
       "ipv6.router=fe80::1;router-hardware=aa:bb:cc:00:11:22"},
      {"no gateway (a tunnel)", {{AF_INET, nullptr, 5, 0}}, true, std::nullopt},
      {"a gateway not yet resolved", {{AF_INET, "192.168.9.1", 2, 0}}, true, std::nullopt},
      {"the gateway known on another interface",
       {{AF_INET, "192.168.1.1", 4, 0}},
       true,
       std::nullopt},
      {"a route to one network only", {{AF_INET, "192.168.1.1", 2, 0, 24}}, false, std::nullopt},
      {"a default route of another table",
       {{AF_INET, "192.168.1.1", 2, 0, 0, 1000}},
       false,
       std::nullopt},
      {"no routes", {}, false, std::nullopt},
  };
  Dump neighbours;
  add_neighbour(neighbours, AF_INET, "192.168.1.1", 2, kRouterMac);
  add_neighbour(neighbours, AF_INET, "10.0.0.1", 3, kOtherMac);
  add_neighbour(neighbours, AF_INET6, "fe80::1", 2, kRouterMac);
  add_neighbour(neighbours, AF_INET, "192.168.9.1", 2, {});           // incomplete
  add_neighbour(neighbours, AF_INET, "192.168.9.1", 2, Bytes(6, 0));  // failed
  neighbours.done();
  for (const Case& c : cases) {
    Dump routes;
    for (const RouteSpec& r : c.routes) add_route(routes, r);
    routes.done();
    std::vector<Route> parsed = parse_routes(routes.bytes);
    // Parsing keeps every route, also those to a single network or in another table; leaving them
    // out is up to `default_route`.
    EXPECT_EQ(parsed.size(), c.routes.size()) << c.name;
    // A default route is enough here even without a signature, as in the tunnel case.
    EXPECT_EQ(default_route(parsed).has_value(), c.satisfied) << c.name;
    EXPECT_EQ(signature_of(parsed, parse_neighbours(neighbours.bytes)), c.signature) << c.name;
  }
}

TEST(Network, DumpsAreReadOnlyAsFarAsTheyHold) {
  Dump d;
  add_route(d, {AF_INET, "192.168.1.1", 2, 0});
  add_route(d, {AF_INET, "10.0.0.1", 3, 0});
  // Copied before the end marker is added, so the bytes at its end belong to the second route.
  Bytes whole = d.bytes;
  d.done();
  add_route(d, {AF_INET, "10.9.9.9", 3, 0});  // after the end marker
  EXPECT_EQ(parse_routes(d.bytes).size(), 2u);

  // Cut inside the second message: the first stands, the second is dropped.
  Bytes cut(whole.begin(), whole.end() - 6);
  // The second header still claims its full length, 6 bytes more than are left.
  ASSERT_EQ(parse_routes(cut).size(), 1u);

  // An attribute claiming more than its message holds ends the attributes.
  Bytes lying = whole;
  // The first attribute starts at 16 + 12 = 28 bytes, and its length is its first two bytes, so
  // the write below spoils only that field of the first route.
  size_t first_attr = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
  uint16_t too_long = 0xFFF0;
  std::memcpy(lying.data() + first_attr, &too_long, 2);
  std::vector<Route> routes = parse_routes(lying);
  // The message lengths are intact, so the reader still finds the second route after the spoiled
  // one.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].out_interface, 0u);  // attributes past the lie are not read
  EXPECT_EQ(routes[1].out_interface, 3u);

  // A message length shorter than a header, or longer than the dump.
  Bytes short_header = whole;
  // Less than the 16 bytes of a message header. With no usable length there is no way to step to
  // the next message, so nothing is read.
  uint32_t tiny = 4;
  std::memcpy(short_header.data(), &tiny, 4);
  EXPECT_TRUE(parse_routes(short_header).empty());
  EXPECT_TRUE(parse_routes(Bytes(whole.begin(), whole.begin() + 10)).empty());
}

TEST(Network, MeteredMeansExpensiveWhenSureOrGuessed) {
  EXPECT_FALSE(metered_means_expensive(0));  // unknown
  EXPECT_TRUE(metered_means_expensive(1));
  EXPECT_FALSE(metered_means_expensive(2));
  EXPECT_TRUE(metered_means_expensive(3));
  EXPECT_FALSE(metered_means_expensive(4));
}

// The kernel's own IPv4 table as text, as an oracle for the netlink dump.
bool proc_lists_default_route() {
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refs, use, metric, mask;
    fields >> interface >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
    if (destination == "00000000" && mask == "00000000") return true;
  }
  return false;
}

TEST(Network, TheRealTablesAreRead) {
  NetworkPath path = network_path_now();
  // Checked in one direction only. The text table lists IPv4 alone, so a path may be satisfied
  // through IPv6 when no default route shows here.
  if (proc_lists_default_route()) {
    EXPECT_TRUE(path.satisfied);
  }
  EXPECT_FALSE(path.constrained);
  if (!path.satisfied) {
    EXPECT_FALSE(network_signature().has_value());
  }
}

// An exit code apart from the 0, 2, 3 and 4 the child uses for its results, so the parent can tell
// a skip from a failure.
constexpr int kCannotIsolate = 77;

bool bring_loopback_up_with_default_route() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  // Reads the current flags first, so that the next call adds IFF_UP and keeps the others.
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  rtentry route{};
  char device[] = "lo";
  reinterpret_cast<sockaddr_in*>(&route.rt_dst)->sin_family = AF_INET;
  reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
  route.rt_flags = RTF_UP;
  route.rt_dev = device;
  // Comes after the interface is up, since the kernel refuses a route through one that is down.
  ok = ok && ::ioctl(s, SIOCADDRT, &route) == 0;
  ::close(s);
  return ok;
}

// In a network namespace of its own, a child starts with no route at all;
// adding a default route is reported by the watch.
TEST(Network, TheWatchReportsAChangeOfRoutes) {
  // The child alone moves to the new namespace, so the test process keeps its network.
  testing::Ending ending = testing::run_in_child([] {
    if (::unshare(CLONE_NEWNET) != 0) return kCannotIsolate;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<NetworkPath> seen;
    auto watch = NetworkWatch::start([&](NetworkPath p) {
      std::lock_guard lock(mutex);
      seen.push_back(p);
      changed.notify_all();
    });
    if (!watch) return 2;
    {
      std::lock_guard lock(mutex);
      // There is no wait here: the watch must have made its first call before `start` returned.
      // The lock is released before the route is added, so the callback can record the change.
      if (seen.size() != 1 || seen[0].satisfied) return 3;  // the first call, at start
    }
    if (!bring_loopback_up_with_default_route()) return kCannotIsolate;
    std::unique_lock lock(mutex);
    // Bringing the interface up may be reported before the route exists, so the latest path
    // decides and earlier ones may be unsatisfied.
    bool reported = changed.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return !seen.empty() && seen.back().satisfied; });
    return reported ? 0 : 4;
  });
  if (ending.exited() && ending.exit_code() == kCannotIsolate) {
    GTEST_SKIP() << "this machine does not let tests make a network namespace";
  }
  EXPECT_TRUE(ending.exited() && ending.exit_code() == 0) << ending;
}

}  // namespace
}  // namespace ferrolune::surroundings::sys
