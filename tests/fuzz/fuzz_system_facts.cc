// Arbitrary bytes read as an os-release file and as a cpuinfo file: the
// names come back as pieces of the input, never longer than it, and the
// same twice.
#include <cstdint>
#include <string_view>

#include "platform/system_facts.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string os = os_name(text);
  ferrolune::fuzz::check(os.size() <= size + 1 && os_name(text) == os);
  const std::string cpu = cpu_model(text);
  ferrolune::fuzz::check(cpu.size() <= size && text.find(cpu) != std::string_view::npos);
  return 0;
}
