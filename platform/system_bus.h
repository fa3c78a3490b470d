// Reading one property of a service on the system bus, for the few answers
// that only a desktop service knows (whether the connection is metered,
// which power profile is chosen).
//
// Each call connects, asks, and disconnects; a service that does not answer
// within two seconds counts as absent. None when there is no system bus, no
// such service or property, or the property has another type.
//
// Thread-safety: no state; each call has its own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ferrolune::platform {

struct BusProperty {
  const char* service;
  const char* object;
  const char* interface;
  const char* name;
};

std::optional<uint32_t> bus_number(const BusProperty& property);
std::optional<std::string> bus_text(const BusProperty& property);

}  // namespace ferrolune::platform
