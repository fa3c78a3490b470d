// The storage tier of a pack: meta, hot or cold.
//
// Packs are built per tier and stores place and price objects by it, so the
// tier lives below both. The byte values and names are part of the storage
// format (store keys, listing prefixes, index segments): never change them.
// Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrolune::pack {

enum class Tier : uint8_t { Meta = 0, Hot = 1, Cold = 2 };

// "meta", "hot" or "cold": used in store keys and listing prefixes.
std::string_view tier_name(Tier t);
// The tier of a stored byte, or none for any other value.
std::optional<Tier> tier_from_byte(uint8_t b);

}  // namespace ferrolune::pack
