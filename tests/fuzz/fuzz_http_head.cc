// Arbitrary bytes as the head of an HTTP answer, cut into lines the way the
// client hands them over (each with its line end). Whatever reads must hold
// its invariants; nothing may crash, hang or grow without bound.
#include <cstdint>
#include <string_view>

#include "core/store/http_head.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune::store::http;

void judge(const Head& head) {
  check(head.status >= 200 && head.status <= 999);
  check(head.headers.size() <= HeadReader::kMostHeaders);
  for (const auto& [name, value] : head.headers) {
    for (char c : name) check(c < 'A' || c > 'Z');
    check(head.header(name).has_value());
  }
  (void)head.declared_length();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  HeadReader reader;
  size_t taken = 0;
  while (!in.empty()) {
    size_t end = in.find('\n');
    std::string_view line = in.substr(0, end == std::string_view::npos ? in.size() : end + 1);
    in.remove_prefix(line.size());
    taken += line.size();
    auto done = reader.take(line);
    if (!done) return 0;
    if (*done) break;
  }
  check(taken <= HeadReader::kLargestHead || reader.complete());
  if (reader.complete()) judge(reader.head());
  return 0;
}
