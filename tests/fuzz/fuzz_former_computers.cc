// Arbitrary text read as the former-computers note: reading never fails, and
// what it gives is written and read back unchanged (the note is rewritten
// from the map, so a reading that drifted would change it on every write).
#include <cstdint>
#include <string_view>

#include "core/repo/notes.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::repo;
  constexpr uint64_t kNow = 1'700'000'000;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FormerComputers map = parse_former_computers(text, kNow);
  FormerComputers again = parse_former_computers(format_former_computers(map), kNow + 1);
  ferrolune::fuzz::check(again == map);
  return 0;
}
