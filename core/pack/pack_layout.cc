/*
 * Derives a pack's cipher from its id, and its final size in two steps: `fill_extra` hashes the
 * entries into an extra amount, which `pack_size` adds before padding and aligning.
 */
#include "core/pack/pack_layout.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/fixed.h"
#include "core/crypto/blake3.h"
#include "core/crypto/padme.h"

namespace ferrolune::pack::layout {

keys::BlobCipher pack_cipher(const keys::Keys& keys, const Id16& pack_id) {
  keys::Key key = blake3::keyed_hash(keys.pack_key(), pack_id);
  keys::BlobCipher cipher(key);
  OPENSSL_cleanse(key.data(), key.size());
  return cipher;
}

uint32_t fill_extra(Tier tier, std::span<const PackEntry> entries) {
  std::vector<PackEntry> sorted(entries.begin(), entries.end());
  // Offsets are left out because they depend on the order of adding; entries equal in these three
  // fields hash the same either way.
  std::sort(sorted.begin(), sorted.end(), [](const PackEntry& a, const PackEntry& b) {
    return std::tie(a.id, a.kind, a.len) < std::tie(b.id, b.kind, b.len);
  });
  blake3::Hasher h = blake3::Hasher::derive_key(kFillContext);
  h.update(tier_name(tier));
  for (const PackEntry& e : sorted) {
    uint8_t fixed[16 + 1 + 4];
    std::copy(e.id.begin(), e.id.end(), fixed);
    fixed[16] = static_cast<uint8_t>(e.kind);
    store_le32(fixed + 17, e.len);
    h.update(fixed);
  }
  blake3::Digest d = h.finalize();
  // Two 16-bit draws: at most 2 * 65535 = 131070, middling sums likelier than extremes.
  return uint32_t{load_le16(d.data())} + load_le16(d.data() + 8);
}

size_t pack_size(size_t records_end, size_t table_size, uint32_t extra) {
  size_t padded = std::max<size_t>(padme(records_end + table_size + kTrailerSize + extra), 1);
  // 65536 stays as it is; 65537 becomes 131072.
  return (padded + kAlign - 1) / kAlign * kAlign;
}

}  // namespace ferrolune::pack::layout
