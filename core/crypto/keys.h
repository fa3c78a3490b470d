// The key set of one backup and the two sealed forms of its objects.
//
// A key set is a 32-byte master key and four subkeys derived from it with
// BLAKE3 derive_key: blob ids, packs, local notes ("metadata") and storage
// objects ("sealed"). It is made at random, from the 24 recovery words or
// from 64 hex characters, and never changes afterwards. It is moved, never
// copied, and every byte of it is overwritten with zeros when it is dropped.
//
// Sealed forms. Each object gets its own key: BLAKE3 keyed_hash(subkey, R)
// for 32 random bytes R stored in the clear in front of it; the cipher is
// AES-256-GCM with counter 0 and the object's kind word or note name as
// associated data.
//   storage form (seal/open):   R | enc(plaintext 0x80 0...) | tag, padded
//                               with Padme to a multiple of 4096 bytes so
//                               that sizes say little about contents;
//   local form (seal_local/open_sealed): R | enc(plaintext) | tag.
//
// The derive-key contexts and the take-over prefix are part of the storage
// format: a backup can only be read with the texts it was written with.
//
// Thread-safety: a key set is immutable; any number of threads may seal,
// open and sign with one at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/blob_cipher.h"

namespace ferrolune::keys {

// Frozen derive-key contexts: "ferrolune", a month, a purpose.
namespace context {
inline constexpr std::string_view kBlobId = "ferrolune 2024-11 blob id";
inline constexpr std::string_view kPack = "ferrolune 2024-11 pack";
inline constexpr std::string_view kMetadata = "ferrolune 2024-11 metadata";
inline constexpr std::string_view kSealed = "ferrolune 2024-11 sealed";
inline constexpr std::string_view kChunkerGear = "ferrolune 2024-11 chunker gear";
inline constexpr std::string_view kFingerprint = "ferrolune 2024-11 fingerprint";
inline constexpr std::string_view kServiceProof = "ferrolune 2024-11 service proof";
// Signed in front of every take-over proof, followed by one zero byte, so a
// proof can never pass for a signature over anything else.
inline constexpr std::string_view kTakeOverPrefix = "ferrolune 2024-11 take over";
}  // namespace context

using GearTable = std::array<uint64_t, 256>;
using Signature = std::array<uint8_t, 64>;

// R and the cipher of one object.
struct ObjectCipher {
  Key r;
  BlobCipher cipher;
};

// Size of the storage form for a plaintext of `n` bytes.
size_t sealed_size(size_t n);

class Keys {
 public:
  // A new key set from the operating system's random source.
  static Keys generate();
  // The recovery words: any white space between them, any case.
  static Result<Keys> from_phrase(std::string_view text);
  // 64 hex digits, either case, white space allowed around them.
  static Result<Keys> from_master_hex(std::string_view text);

  ~Keys();
  Keys(Keys&& other) noexcept;
  Keys& operator=(Keys&& other) noexcept;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  const Key& master() const { return keys_[kMaster]; }
  const Key& blob_id_key() const { return keys_[kBlobIdKey]; }
  const Key& pack_key() const { return keys_[kPackKey]; }
  const Key& metadata_key() const { return keys_[kMetadataKey]; }
  const Key& sealed_key() const { return keys_[kSealedKey]; }

  // The master key as 24 BIP-39 English words joined by single blanks.
  std::string phrase() const;
  // A short public form of the key set: "XXXX XXXX XXXX XXXX", upper hex.
  std::string fingerprint() const;
  // The chunker's per-backup table, in a new heap block each call.
  std::unique_ptr<GearTable> gear_table() const;

  // The storage form of `plaintext`, in one allocation of its final size.
  Bytes seal(std::string_view kind, ByteView plaintext) const;
  // Opens the storage form; an object in the local form under the metadata
  // subkey and the same kind opens too, whole.
  Result<Bytes> open(std::string_view kind, ByteView sealed) const;
  // The same into `plain`, whose contents are replaced and whose capacity
  // is reused: a caller opening many large objects keeps one buffer rather
  // than having fresh pages mapped for each. On failure `plain` is empty.
  Result<void> open_into(std::string_view kind, ByteView sealed, Bytes& plain) const;
  // The local form under the metadata subkey, the note name bound in.
  Bytes seal_local(std::string_view name, ByteView plaintext) const;

  // Draws R and builds the per-object cipher under `subkey`.
  static ObjectCipher object_cipher(const Key& subkey);

  // Ed25519 signature over the take-over prefix, a zero byte and `payload`,
  // with the service-proof key as seed.
  Signature prove(ByteView payload) const;
  // The public key that verifies `prove`'s signatures.
  Key proof_public_key() const;

 private:
  enum Slot { kMaster, kBlobIdKey, kPackKey, kMetadataKey, kSealedKey, kSlots };
  explicit Keys(const Key& master);
  Key derive(std::string_view context) const;

  std::array<Key, kSlots> keys_;
};

// Opens the local form (R, ciphertext, tag) under any subkey with counter
// 0, decrypting the ciphertext straight into a new buffer.
Result<Bytes> open_sealed(const Key& subkey, ByteView associated, ByteView sealed);
// The same into `plain`, as Keys::open_into.
Result<void> open_sealed_into(const Key& subkey, ByteView associated, ByteView sealed,
                              Bytes& plain);

}  // namespace ferrolune::keys
