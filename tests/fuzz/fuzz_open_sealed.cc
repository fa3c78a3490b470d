// Arbitrary bytes opened as a local note under a fixed subkey: opening must
// refuse cleanly or give exactly the input less R and the tag.
#include <cstdint>

#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& keys = ferrolune::fuzz::fixed_keys();
  auto opened = ferrolune::keys::open_sealed(keys.metadata_key(), ferrolune::as_bytes("note"),
                                             ferrolune::ByteView(data, size));
  ferrolune::fuzz::check(!opened || opened->size() + 48 == size);
  return 0;
}
