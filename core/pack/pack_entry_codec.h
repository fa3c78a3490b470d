// The encoded entry list of a pack: the bytes of a pack's entry table and of
// every pack named in an index segment.
//
// Layout: the count, then per entry the blob id (16 raw bytes), the kind as
// an enumeration index, the offset and the length as 32-bit varints. The
// list keeps the caller's order. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/compact/compact.h"
#include "core/pack/pack_entry.h"

namespace ferrolune::pack {

// Appends the encoded list, count first. Never fails.
void encode_entries(std::span<const PackEntry> entries, Bytes& out);

// Reads `count` entries; the caller has read the count.
Result<std::vector<PackEntry>> decode_entries(compact::Reader& in, uint64_t count);

}  // namespace ferrolune::pack
