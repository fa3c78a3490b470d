// What a person types as a key: the recovery words and the master key in
// hex. Reading refuses cleanly or gives a key set whose own written forms
// read back to the same master key.
#include <cstdint>
#include <string_view>

#include "base/hex.h"
#include "core/crypto/keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ferrolune;
using fuzz::check;

void reads_back(const keys::Keys& k) {
  auto words = keys::Keys::from_phrase(k.phrase());
  check(words && words->master() == k.master());
  for (const std::string& hex : {hex::encode(k.master()), hex::encode_upper(k.master())}) {
    auto again = keys::Keys::from_master_hex(" " + hex + "\n");
    check(again && again->master() == k.master());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto k = keys::Keys::from_phrase(text)) reads_back(*k);
  if (auto k = keys::Keys::from_master_hex(text)) reads_back(*k);
  return 0;
}
