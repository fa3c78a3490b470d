// Arbitrary bytes opened as a storage object under a fixed key set: opening
// must refuse cleanly or give a plaintext that fits inside the input.
#include <cstdint>

#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto opened = ferrolune::fuzz::fixed_keys().open("snapshot", ferrolune::ByteView(data, size));
  ferrolune::fuzz::check(!opened || opened->size() + 48 <= size);
  return 0;
}
