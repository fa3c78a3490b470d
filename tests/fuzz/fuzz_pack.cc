// Arbitrary bytes through the pack readers under a fixed key set: as a whole
// pack, as the end of a pack fetched alone (both trailer versions), and as a
// record's Zstandard payload. Nothing may crash, hang or allocate without
// bound; whatever a reader accepts must lie inside the input.
#include <algorithm>
#include <cstdint>

#include "core/pack/pack.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ferrolune;
using fuzz::check;

// The smallest encoded entry: a 16-byte id, a kind and two 1-byte varints.
constexpr size_t kMinEntry = 19;
// The longest input handed to the decoder on its own.
constexpr size_t kMaxFrame = 2048;

void whole_pack(const keys::Keys& keys, ByteView in) {
  auto table = pack::read_table(keys, in);
  if (!table) return;
  check(table->entries.size() * kMinEntry <= in.size());
  for (const pack::PackEntry& e : table->entries) {
    if (e.offset > in.size() || e.len > in.size() - e.offset) continue;
    auto blob = pack::open_blob(keys, table->id, e.id, e.offset, in.subspan(e.offset, e.len));
    check(!blob || e.len >= 17);  // a record opens only with a tag and a flag
  }
}

void pack_end(const keys::Keys& keys, ByteView in) {
  Id16 id{};
  if (in.size() >= 21) std::copy_n(in.begin() + 5, id.size(), id.begin());
  for (uint8_t version : {1, 2}) {
    auto trailer = pack::read_trailer(keys, id, version, in);
    if (!trailer) continue;
    check(trailer->size <= in.size());
    size_t before = in.size() - trailer->size;
    if (trailer->table_size > before) continue;
    auto entries =
        pack::open_table(keys, id, in.subspan(before - trailer->table_size, trailer->table_size));
    if (entries) check(entries->size() * kMinEntry <= trailer->table_size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keys::Keys& keys = fuzz::fixed_keys();
  ByteView in(data, size);
  whole_pack(keys, in);
  pack_end(keys, in);
  // Sealed payloads are authenticated before they are decompressed, so only
  // the key's holder can hand the decoder a bomb; a short prefix keeps the
  // fuzzer's own bombs (up to 32768 times the input) within memory.
  (void)pack::decompress(in.first(std::min<size_t>(in.size(), kMaxFrame)));
  return 0;
}
