/*
 * Wraps the C library's hasher state so that updates chain and digests come back as 32-byte
 * arrays.
 */
#include "core/crypto/blake3.h"

namespace ferrolune::blake3 {

Hasher::Hasher() { blake3_hasher_init(&h_); }

Hasher Hasher::keyed(const Key& key) {
  Hasher h;
  // The constructor has already set up plain hashing; this second init replaces that state, so it
  // must come before any update.
  blake3_hasher_init_keyed(&h.h_, key.data());
  return h;
}

Hasher Hasher::derive_key(std::string_view context) {
  Hasher h;
  blake3_hasher_init_derive_key_raw(&h.h_, context.data(), context.size());
  return h;
}

Hasher& Hasher::update(std::span<const uint8_t> data) {
  blake3_hasher_update(&h_, data.data(), data.size());
  return *this;
}

Hasher& Hasher::update(std::string_view data) {
  blake3_hasher_update(&h_, data.data(), data.size());
  return *this;
}

Digest Hasher::finalize() const {
  Digest d;
  // Finalizing leaves the state as it was, so more input may follow and a longer message be hashed
  // from here.
  blake3_hasher_finalize(&h_, d.data(), d.size());
  return d;
}

void Hasher::finalize_xof(std::span<uint8_t> out, uint64_t seek) const {
  blake3_hasher_finalize_seek(&h_, seek, out.data(), out.size());
}

void Hasher::reset() { blake3_hasher_reset(&h_); }

Digest hash(std::span<const uint8_t> data) { return Hasher().update(data).finalize(); }

Digest keyed_hash(const Key& key, std::span<const uint8_t> data) {
  return Hasher::keyed(key).update(data).finalize();
}

Digest derive_key(std::string_view context, std::span<const uint8_t> material) {
  return Hasher::derive_key(context).update(material).finalize();
}

}  // namespace ferrolune::blake3
