// Arbitrary text read as the keeper's item: reading never fails, and the
// text written from what was read reads back to the same text (every anchor
// write rewrites the item from what it read, so a reading that drifted
// would change or lose lines on every write). Only UTF-8 text is an item:
// the keeper refuses to read anything else. Texts with a carriage return
// are left out: one ending a path goes with the line end, as it does in a
// file edited with CRLF line ends, and no note's path ends with one.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/state/keychain.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::keychain;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ferrolune::utf8::valid(text) || text.find('\r') != std::string_view::npos) return 0;
  std::string written = item_text(parse(text));
  KeyItem again = parse(written);
  ferrolune::fuzz::check(item_text(again) == written);
  ferrolune::fuzz::check(again.anchors.size() == parse(text).anchors.size());
  return 0;
}
