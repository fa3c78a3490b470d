// Arbitrary bytes as a git index file (and the shared index of a split
// index): reading must never crash, keep more than its limits allow, or
// give a result whose folders do not hang together.
//
// Input: one byte of options (bit 0: a shared index follows; bit 1: a small
// cost limit), then, with a shared index, a 16-bit little-endian length of
// the main index, the main index and the shared index (every name gets it);
// without one, the main index alone.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/select/gitindex.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;

void check_sound(const gitindex::Tracked& t) {
  check(t.cost <= t.limit && t.limit <= gitindex::kMaxCost);
  check(t.folders.size() <= gitindex::kMaxFolders);
  for (const auto& [key, id] : t.folders) {
    check(key.size() >= 4 && id >= 1 && id <= t.folders.size());
  }
  for (uint32_t id : t.whole) check(id <= t.folders.size());
  for (const auto& [raw, id] : t.spellings) check(raw.size() > 4 && id >= 1 && id <= t.folders.size());
  // Each top folder of plain ASCII is found again by its key.
  for (const auto& [key, id] : t.folders) {
    bool ascii = std::all_of(key.begin() + 4, key.end(), [](char c) { return c > 0 && c < 0x7F; });
    if (key.size() > 4 && key.compare(0, 4, std::string(4, '\0')) == 0 && ascii) {
      check(t.holds(key.substr(4)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ByteView in(data + 1, size - 1);
  std::optional<Bytes> shared;
  ByteView main = in;
  if (options & 1) {
    if (in.size() < 2) return 0;
    size_t n = std::min<size_t>(in[0] | in[1] << 8, in.size() - 2);
    main = in.subspan(2, n);
    shared = Bytes(in.begin() + 2 + static_cast<ptrdiff_t>(n), in.end());
  }
  const uint64_t limit = (options & 2) ? 4096 : gitindex::kMaxCost;
  auto t = gitindex::tracked_folders_within(
      main, [&](std::string_view name) {
        check(name.size() == 40 || name.size() == 64);
        return shared;
      },
      limit);
  if (t) check_sound(*t);
  return 0;
}
