// Arbitrary bytes read as a kernel device event: nothing is read out of
// bounds, and an event read has an action, a path and a subsystem.
#include <cstdint>

#include "platform/uevent.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto event = ferrolune::platform::parse_uevent(ferrolune::ByteView(data, size));
  if (event) {
    ferrolune::fuzz::check(!event->action.empty() && !event->devpath.empty() &&
                           !event->subsystem.empty());
  }
  return 0;
}
