/*
 * Finds a pack's entry table from the pack's last bytes and opens it. locate_table turns the
 * trailer into a TableSpot, which open_table_in cuts out of the bytes at hand; read_blocks fetches
 * ranges from the store.
 */
#include "core/repo/pack_tails.h"

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "core/pack/pack.h"
#include "core/pack/pack_layout.h"

namespace ferrolune::repo {

Result<TableSpot> locate_table(const keys::Keys& keys, const Id16& pack_id, uint64_t size,
                               ByteView tail) {
  if (tail.size() > size) return fail("more of the pack than the pack holds");
  auto sealed = pack::read_trailer(keys, pack_id, pack::layout::kVersion, tail);
  pack::Trailer trailer = sealed ? *sealed : FL_TRY(pack::read_trailer(keys, pack_id, 1, tail));
  uint64_t before = size - trailer.size;
  // The first test keeps the subtraction in the second from wrapping. With size 65536, a 4-byte
  // trailer and a table of 1000, `before` is 65532 and the table starts at 64532.
  if (trailer.table_size > before || before - trailer.table_size < pack::layout::kHeaderSize) {
    return fail("pack footer is corrupt");
  }
  return TableSpot{before - trailer.table_size, trailer.table_size};
}

Result<std::vector<pack::PackEntry>> open_table_in(const keys::Keys& keys, const Id16& pack_id,
                                                   uint64_t size, ByteView bytes, TableSpot spot) {
  uint64_t first = size - bytes.size();  // the pack offset of bytes[0]
  if (bytes.size() > size || spot.start < first || spot.length > size - spot.start) {
    return fail("the table lies outside the bytes read");
  }
  return pack::open_table(keys, pack_id, bytes.subspan(spot.start - first, spot.length));
}

Result<Bytes> read_blocks(store::Store& store, std::string_view key, uint64_t offset,
                          uint64_t length) {
  uint64_t end = offset + length;
  // Offset 70000 and length 10 ask for 65536 up to 131072 and return bytes 4464 to 4473 of the
  // answer. The object may end before `to`, but not before `end`.
  uint64_t from = offset / kPackUnit * kPackUnit;
  uint64_t to = (end + kPackUnit - 1) / kPackUnit * kPackUnit;
  Bytes got = FL_TRY(store.get_range(key, from, to - from));
  if (got.size() < end - from) {
    return fail(store::Refused{416, fmt::format("reading {}: past the end of the object", key)});
  }
  return Bytes(got.begin() + static_cast<ptrdiff_t>(offset - from),
               got.begin() + static_cast<ptrdiff_t>(end - from));
}

}  // namespace ferrolune::repo
