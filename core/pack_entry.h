// The storage tier of a pack and one blob's entry in a pack's table.
//
// Both are part of the storage format: the tier byte and names appear in
// store keys and index segments, and the entry layout is shared by pack
// tables and index segments. Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.h"

namespace ferrolune::pack {

enum class Tier : uint8_t { Meta = 0, Hot = 1, Cold = 2 };

// "meta", "hot" or "cold": used in store keys and listing prefixes.
std::string_view tier_name(Tier t);
// The tier of a stored byte, or none for any other value.
std::optional<Tier> tier_from_byte(uint8_t b);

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
