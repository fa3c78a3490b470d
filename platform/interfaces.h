// Byte counters of this machine's network interfaces.
//
// Reads the interface list once per call and keeps nothing. Only interfaces
// that are up and not loopback are given. The counters are the kernel's
// 32-bit ones, so they wrap at 2^32; callers difference them modulo 2^32.
// Never fails: an unreadable list is an empty one. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ferrolune::platform {

struct InterfaceCounters {
  std::string name;  // as the kernel gives it (bytes, not checked as UTF-8)
  uint32_t sent = 0;
  uint32_t received = 0;
};

std::vector<InterfaceCounters> read_interface_counters();

}  // namespace ferrolune::platform
