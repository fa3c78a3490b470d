// The note of what was kept to go back to: any text reads as a record or as
// none, and a record written back reads the same.
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "update/kept_copy.h"

using ferrolune::fuzz::check;
using ferrolune::update::KeptRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = KeptRecord::parse(text);
  if (!record) return 0;
  check(record->version.find(' ') == std::string::npos);
  check(record->hash.find(' ') == std::string::npos);
  check(record->text() == text);
  check(KeptRecord::parse(record->text()) == record);
  return 0;
}
