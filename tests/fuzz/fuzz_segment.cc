// The fuzzer's bytes as what an index segment object holds once its seal is
// opened: one Zstandard frame of the segment's content. Opened through the
// segment reader directly (with a small output cap, so the fuzzer's own
// bombs stay cheap) and, for short inputs, sealed under a fixed key set and
// opened as a stored segment would be. What decodes must read back the same
// after sealing it again; nothing may crash, hang or allocate past the cap.
#include <cstdint>

#include "core/index/segment_object.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;

// Content the direct reader may produce: enough for thousands of entries.
constexpr uint64_t kCap = 1 << 20;
// Frames this short expand to a few MiB at most, which the full cap allows.
constexpr size_t kSealedInput = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView in(data, size);
  const keys::Keys& keys = fuzz::fixed_keys();
  auto packs = index::read_segment_frame(in, kCap);
  if (packs) {
    auto sealed = index::seal_segment(keys, *packs);
    check(sealed.has_value());
    auto back = index::open_segment(keys, *sealed);
    check(back && *back == *packs);
  }
  if (size <= kSealedInput) {
    auto opened = index::open_segment(keys, keys.seal(index::kSegmentKind, in));
    // Within the small cap both readers agree.
    if (packs) check(opened && *opened == *packs);
  }
  return 0;
}
