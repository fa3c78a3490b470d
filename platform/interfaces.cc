/*
 * Walks the getifaddrs list once, copies the name and byte totals out of each entry that passes
 * the filters, then frees the list.
 */
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <sys/socket.h>

namespace ferrolune::platform {

std::vector<InterfaceCounters> read_interface_counters() {
  std::vector<InterfaceCounters> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // The link-level entries carry the interface statistics.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_data) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    // ifa_data has this layout only for AF_PACKET entries, so the cast relies on the family check
    // above.
    const auto* stats = static_cast<const rtnl_link_stats*>(a->ifa_data);
    out.push_back({a->ifa_name ? a->ifa_name : "", stats->tx_bytes, stats->rx_bytes});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace ferrolune::platform
