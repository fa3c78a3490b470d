// Arbitrary text read as the backup's configuration object and as the
// copied-from note: reading refuses cleanly or gives a record that writes
// and reads back unchanged.
#include <cstdint>
#include <string_view>

#include "core/repo/repo_records.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

template <class R>
void round_trip(std::string_view text) {
  using namespace ferrolune::json;
  auto read = deserialize_json<R>(text);
  if (!read) return;
  auto written = serialize_json(*read);
  if (!written) return;  // a text that is not UTF-8 cannot be written
  auto again = deserialize_json<R>(*written);
  ferrolune::fuzz::check(again && *again == *read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<ferrolune::repo::RepoConfig>(text);
  round_trip<ferrolune::repo::Copied>(text);
  return 0;
}
