// Arbitrary text as the content-range header of a partial answer: reading
// its start never crashes, gives a number only for a "bytes " range, and
// gives the same number back from the plain form of that range.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/http_answer.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ferrolune::fuzz::check;
  using ferrolune::store::http::range_start;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto start = range_start(text);
  if (!start) return 0;
  check(text.starts_with("bytes "));
  std::string plain = "bytes " + std::to_string(*start) + "-" + std::to_string(*start) + "/*";
  check(range_start(plain) == start);
  return 0;
}
