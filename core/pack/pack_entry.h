// One blob's entry in a pack's table.
//
// Part of the storage format: the entry layout is shared by pack tables and
// index segments. Plain values; thread-safe.
#pragma once

#include <cstdint>
#include "base/bytes.h"
#include "base/tier.h"

namespace ferrolune::pack {

// What a blob is: a file data chunk or a tree.
enum class BlobKind : uint8_t { Data = 0, Tree = 1 };

struct PackEntry {
  Id16 id{};                      // the blob id
  BlobKind kind = BlobKind::Data;
  uint32_t offset = 0;            // of the record, from the start of the pack file
  uint32_t len = 0;               // of the record: flag byte + payload + 16 tag bytes
  bool operator==(const PackEntry&) const = default;
};

}  // namespace ferrolune::pack
