// The frozen constants of the pack file layout and the two derivations that
// builder and readers share: the pack cipher and the size of a finished
// pack. Internal to the pack module (and its tests); see core/pack/pack.h
// for the layout itself. Pure functions; thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/crypto/blob_cipher.h"
#include "core/crypto/keys.h"
#include "core/pack/pack_entry.h"

namespace ferrolune::pack::layout {

// "FRLN", read as one little-endian u32.
inline constexpr uint32_t kMagic = 0x4E4C5246;
inline constexpr uint8_t kVersion = 2;
inline constexpr size_t kVersionAt = 4;
inline constexpr size_t kIdAt = 5;
inline constexpr size_t kHeaderSize = 21;
inline constexpr size_t kTrailerSize = 4 + keys::kTagSize;
inline constexpr size_t kPlainTrailerSize = 4;  // version 1

// The counters of the three pieces that are not records. Records use their
// offset, which stays below 2^32, so these are never met twice.
inline constexpr uint64_t kTableCounter = UINT64_MAX;
inline constexpr uint64_t kTrailerCounter = UINT64_MAX - 1;
inline constexpr uint64_t kFillCounter = UINT64_MAX - 2;

// A record's flag byte.
inline constexpr uint8_t kStored = 0;
inline constexpr uint8_t kCompressed = 1;

// Every pack's size is a multiple of this.
inline constexpr size_t kAlign = 65536;
// The derive-key context of the fill hash. Readers never need it, but it
// decides the sizes of the packs written.
inline constexpr std::string_view kFillContext = "ferrolune 2024-11-20 pack fill";

// A record's associated data: the pack id, then the blob id.
inline std::array<uint8_t, 32> record_associated(const Id16& pack_id, const Id16& blob_id) {
  std::array<uint8_t, 32> ad;
  std::copy(pack_id.begin(), pack_id.end(), ad.begin());
  std::copy(blob_id.begin(), blob_id.end(), ad.begin() + 16);
  return ad;
}

// AES-256-GCM keyed with keyed_hash(pack subkey, pack id).
keys::BlobCipher pack_cipher(const keys::Keys& keys, const Id16& pack_id);

// The extra fill, 0 to 131,070 bytes, drawn from the tier and the sorted
// (id, kind, len) of the entries: the same blobs give the same amount in
// whatever order they were added.
uint32_t fill_extra(Tier tier, std::span<const PackEntry> entries);

// The size of a pack whose header and records take `records_end` bytes and
// whose sealed table takes `table_size`: Padme of everything plus the extra
// fill, rounded up to a positive multiple of kAlign.
size_t pack_size(size_t records_end, size_t table_size, uint32_t extra);

}  // namespace ferrolune::pack::layout
