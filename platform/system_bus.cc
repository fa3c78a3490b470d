/*
 * Reads one property over a private bus connection that lives for a single call: open, set the
 * time limit, ask, copy the answer out, close. A failure to connect or to read gives none.
 */
#include "platform/system_bus.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>

namespace ferrolune::platform {
namespace {

constexpr uint64_t kAnswerWaitUs = 2'000'000;

struct Closer {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, Closer>;

Bus open_bus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  // In microseconds; it bounds the property reads below, which are method calls on the bus.
  sd_bus_set_method_call_timeout(bus, kAnswerWaitUs);
  return Bus(bus);
}

}  // namespace

std::optional<uint32_t> bus_number(const BusProperty& p) {
  Bus bus = open_bus();
  if (!bus) return std::nullopt;
  uint32_t value = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // 'u' is the D-Bus type of an unsigned 32-bit number; a property of another type makes the call
  // fail.
  int r = sd_bus_get_property_trivial(bus.get(), p.service, p.object, p.interface, p.name, &error,
                                      'u', &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return value;
}

std::optional<std::string> bus_text(const BusProperty& p) {
  Bus bus = open_bus();
  if (!bus) return std::nullopt;
  char* value = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_string(bus.get(), p.service, p.object, p.interface, p.name, &error,
                                     &value);
  sd_bus_error_free(&error);
  if (r < 0 || value == nullptr) return std::nullopt;
  std::string text(value);
  // sd-bus hands over a malloc'ed string, so it is freed here once copied.
  std::free(value);
  return text;
}

}  // namespace ferrolune::platform
