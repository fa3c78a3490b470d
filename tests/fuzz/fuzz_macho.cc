// The Mach-O reader on arbitrary files: it answers or fails, and never
// reads out of bounds or runs away (at most 16 slices, 1 MiB of commands).
#include <algorithm>
#include <cstdint>
#include <span>

#include "tests/fuzz/fuzz_check.h"
#include "update/macho.h"

using ferrolune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t asked = 0;
  auto read = [&](uint64_t offset, std::span<uint8_t> out) -> ferrolune::Result<void> {
    asked += out.size();
    if (offset > size || size - offset < out.size()) return ferrolune::fail("short");
    std::copy_n(data + offset, out.size(), out.begin());
    return {};
  };
  auto linked = ferrolune::macho::linked_libraries_from(read);
  check(asked <= 8 + 16 * 20 + 16 * (32 + ferrolune::macho::kMaxCommandBytes) + 4);
  if (linked) {
    for (const auto& name : *linked) check(name.find('\0') == std::string::npos);
  }
  return 0;
}
