// Reading a pack's entry table from the end of the pack alone, for filling
// an index when some index segment does not open: the pack's last 64 KiB
// hold its trailer and, in all but the largest packs, its whole table.
//
// The trailer is tried sealed (version 2) first, and else taken as the
// plain 4-byte table length of version 1. Nothing read from the bytes is
// trusted: a table that would start inside the header, or reach before the
// pack's first byte, is refused.
//
// Pure functions, except read_blocks, which reads through the store given;
// all thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/pack/pack_entry.h"
#include "core/store/store.h"

namespace ferrolune::repo {

// Every pack's size is a positive multiple of this; so is the tail read.
inline constexpr uint64_t kPackUnit = 65'536;

// Where the sealed entry table of a pack of `size` bytes lies.
struct TableSpot {
  uint64_t start = 0;
  uint64_t length = 0;
};

// From `tail`, a run of the pack's bytes that ends at its last byte.
Result<TableSpot> locate_table(const keys::Keys& keys, const Id16& pack_id, uint64_t size,
                               ByteView tail);

// The entries of the table at `spot`, out of `bytes`: the pack's last
// bytes, which must reach back to the table's start.
Result<std::vector<pack::PackEntry>> open_table_in(const keys::Keys& keys, const Id16& pack_id,
                                                   uint64_t size, ByteView bytes, TableSpot spot);

// `length` bytes of `key` from `offset`, read as whole kPackUnit blocks.
// A short answer fails with store::Refused 416.
Result<Bytes> read_blocks(store::Store& store, std::string_view key, uint64_t offset,
                          uint64_t length);

}  // namespace ferrolune::repo
