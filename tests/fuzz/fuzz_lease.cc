// The fuzzer's bytes as the plaintext of a lease object, sealed under a
// fixed key set so that the note reader behind the tag sees them. A note
// that reads is sealed again and reads back the same; anything else fails
// cleanly.
#include <cstdint>

#include "core/repo/lease.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune;
  const keys::Keys& keys = fuzz::fixed_keys();
  auto note = lease::open_note(keys, keys.seal(lease::kLeaseKind, ByteView(data, size)));
  if (!note) return 0;
  auto sealed = lease::seal_note(keys, *note);
  if (!sealed) return 0;  // a computer id that is not UTF-8 cannot be written
  auto again = lease::open_note(keys, *sealed);
  fuzz::check(again && *again == *note);
  return 0;
}
