/*
 * Holds a master key and keys derived from it, and makes what depends on them: a fingerprint, a
 * gear table and signatures. Each derived key is BLAKE3's derive-key output over the master under
 * its own context string, so the same master gives the same set again. Four are derived at
 * construction and kept; the others are derived on demand and wiped after use. A moved-from object
 * holds only zeros and must not be used for keys.
 */
#include "core/crypto/keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/fixed.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/unicode.h"
#include "core/crypto/blake3.h"

namespace ferrolune::keys {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void signing_broke(const char* what) {
  std::fprintf(stderr, "Ed25519: %s failed\n", what);
  std::abort();
}

// A temporary copy of key material, wiped when it goes out of scope.
struct Wiped {
  Key key;
  ~Wiped() { OPENSSL_cleanse(key.data(), key.size()); }
};

// The Ed25519 key pair whose seed is the service-proof key.
Pkey proof_pair(const Key& seed) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) signing_broke("making the key pair");
  return pkey;
}

}  // namespace

Keys::Keys(const Key& master) {
  // The master goes in first because derive reads it from this array.
  keys_[kMaster] = master;
  keys_[kBlobIdKey] = derive(context::kBlobId);
  keys_[kPackKey] = derive(context::kPack);
  keys_[kMetadataKey] = derive(context::kMetadata);
  keys_[kSealedKey] = derive(context::kSealed);
}

Keys::~Keys() { OPENSSL_cleanse(keys_.data(), sizeof(keys_)); }

Keys::Keys(Keys&& other) noexcept : keys_(other.keys_) {
  OPENSSL_cleanse(other.keys_.data(), sizeof(other.keys_));
}

Keys& Keys::operator=(Keys&& other) noexcept {
  // Without this check a self-move would wipe the object's own keys.
  if (this != &other) {
    keys_ = other.keys_;
    OPENSSL_cleanse(other.keys_.data(), sizeof(other.keys_));
  }
  return *this;
}

Key Keys::derive(std::string_view context) const {
  blake3::Hasher h = blake3::Hasher::derive_key(context);
  Key out = h.update(keys_[kMaster]).finalize();
  // The hasher's state has absorbed the master, so it is wiped like a key.
  OPENSSL_cleanse(&h, sizeof(h));
  return out;
}

Keys Keys::generate() {
  Wiped master;
  random::fill(master.key);
  return Keys(master.key);
}

Result<Keys> Keys::from_master_hex(std::string_view text) {
  auto bytes = hex::decode(unicode::trim_white_space(text));
  if (!bytes) return fail(Error::text("key is not hex").caused_by(bytes.error()));
  Wiped master;
  if (bytes->size() != master.key.size()) {
    // A key of the wrong length may still be mostly right, so it is wiped on this path too.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return fail("key must be 32 bytes");
  }
  std::copy(bytes->begin(), bytes->end(), master.key.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return Keys(master.key);
}

std::string Keys::fingerprint() const {
  Wiped key{derive(context::kFingerprint)};
  // Eight bytes make 16 hex digits, shown as four groups of four, such as 0123 4567 89AB CDEF.
  std::string digits = hex::encode_upper(ByteView(key.key).first(8));
  return digits.substr(0, 4) + ' ' + digits.substr(4, 4) + ' ' + digits.substr(8, 4) + ' ' +
         digits.substr(12, 4);
}

std::unique_ptr<GearTable> Keys::gear_table() const {
  Wiped key{derive(context::kChunkerGear)};
  blake3::Hasher h = blake3::Hasher::keyed(key.key);
  std::array<uint8_t, 8 * 256> stream;
  h.finalize_xof(stream);
  OPENSSL_cleanse(&h, sizeof(h));
  auto table = std::make_unique<GearTable>();
  // Entry i is read from the 8 stream bytes at 8 * i, so entry 2 takes bytes 16 to 23;
  // little-endian loading gives the same table on every machine.
  for (size_t i = 0; i < table->size(); ++i) (*table)[i] = load_le64(stream.data() + 8 * i);
  return table;
}

Signature Keys::prove(ByteView payload) const {
  Wiped seed{derive(context::kServiceProof)};
  Pkey pkey = proof_pair(seed.key);
  Bytes message;
  message.reserve(context::kTakeOverPrefix.size() + 1 + payload.size());
  message.insert(message.end(), context::kTakeOverPrefix.begin(), context::kTakeOverPrefix.end());
  // A verifier must rebuild the same message: prefix, one zero byte, payload.
  message.push_back(0);
  message.insert(message.end(), payload.begin(), payload.end());

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Signature sig;
  // Goes in as the room available and comes back as the length written, which is why it is checked
  // below.
  size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    signing_broke("signing");
  }
  return sig;
}

Key Keys::proof_public_key() const {
  Wiped seed{derive(context::kServiceProof)};
  Pkey pkey = proof_pair(seed.key);
  Key pub;
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != pub.size()) {
    signing_broke("reading the public key");
  }
  return pub;
}

}  // namespace ferrolune::keys
