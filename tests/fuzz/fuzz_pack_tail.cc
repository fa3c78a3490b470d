// The reader of pack tails behind filling an index from packs, fed two
// ways: the fuzzer's bytes as the raw end of a pack (where only a version 1
// length can be believed), and as the plaintexts of a pack laid out by hand
// under a fixed key set (version, claimed table length, table), so that the
// sealed trailer and table are reached too.
//
// Input of the second way: a byte whose bit 0 picks version 1, four bytes
// of claimed table length, then the table's plaintext. No length read from
// a pack is trusted: whatever the tail says, the table read from the tail
// equals the one read from the whole pack, and a pack with its true table
// reads back its entries.
#include <algorithm>
#include <cstdint>

#include "core/repo/pack_tails.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ferrolune;
using fuzz::check;

// The entries of `pack`, through its last `tail` bytes when they hold the
// table, and else through the whole pack.
Result<std::vector<pack::PackEntry>> entries_of(const keys::Keys& keys, const Id16& id,
                                                ByteView pack, size_t tail) {
  ByteView end = pack.subspan(pack.size() - std::min(tail, pack.size()));
  repo::TableSpot spot = FL_TRY(repo::locate_table(keys, id, pack.size(), end));
  check(spot.start >= 21 && spot.start + spot.length <= pack.size());
  bool fits = spot.start >= pack.size() - end.size();
  return repo::open_table_in(keys, id, pack.size(), fits ? end : pack, spot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keys::Keys& keys = fuzz::fixed_keys();
  ByteView in(data, size);
  Id16 raw_id{};
  (void)entries_of(keys, raw_id, in, repo::kPackUnit);
  if (size < 5) return 0;

  uint32_t claimed = uint32_t{in[1]} | uint32_t{in[2]} << 8 | uint32_t{in[3]} << 16 |
                     uint32_t{in[4]} << 24;
  testing::HandPack hand(keys, (in[0] & 1) ? 1 : 2);
  hand.add(as_bytes("a blob"));
  Bytes pack = hand.finish(in.subspan(5), claimed);
  auto from_tail = entries_of(keys, hand.id(), pack, 64);
  auto from_whole = entries_of(keys, hand.id(), pack, pack.size());
  check(from_tail.has_value() == from_whole.has_value());
  if (from_tail) check(*from_tail == *from_whole);

  Bytes honest = hand.finish();
  auto entries = entries_of(keys, hand.id(), honest, 64);
  check(entries && *entries == hand.entries());
  return 0;
}
