// The storage and local sealed forms.
#include <openssl/crypto.h>

#include <bit>
#include <cstring>

#include "core/blake3.h"
#include "core/keys.h"
#include "core/random.h"

namespace ferrolune::keys {
namespace {

constexpr size_t kRSize = 32;
constexpr size_t kLocalOverhead = kRSize + kTagSize;  // 48
constexpr uint8_t kEndMark = 0x80;
constexpr size_t kBlock = 4096;

// Rounds `len` up so that only the top few bits of the size can vary: the
// padding costs at most about 12% and leaves O(log log n) bits of leakage.
size_t padme(size_t len) {
  size_t e = std::bit_width(len) - 1;  // floor(log2 len)
  size_t s = std::bit_width(e);        // bits needed to write e
  size_t step = size_t{1} << (e - s);
  return (len + step - 1) / step * step;
}

// The per-object key: keyed_hash(subkey, R), the whole output.
BlobCipher cipher_for(const Key& subkey, ByteView r) {
  blake3::Hasher h = blake3::Hasher::keyed(subkey);
  Key key = h.update(r).finalize();
  BlobCipher cipher(key);
  OPENSSL_cleanse(&h, sizeof(h));
  OPENSSL_cleanse(key.data(), key.size());
  return cipher;
}

}  // namespace

size_t sealed_size(size_t n) {
  size_t padded = padme(n + kLocalOverhead + 1);
  return (padded + kBlock - 1) / kBlock * kBlock;
}

ObjectCipher Keys::object_cipher(const Key& subkey) {
  Key r;
  random::fill(r);
  return ObjectCipher{r, cipher_for(subkey, r)};
}

Bytes Keys::seal(std::string_view kind, ByteView plaintext) const {
  size_t total = sealed_size(plaintext.size());
  Bytes out;
  out.reserve(total);
  // resize zero-fills, which lays down the padding after the end mark.
  out.resize(total - kTagSize);
  ObjectCipher oc = object_cipher(sealed_key());
  std::memcpy(out.data(), oc.r.data(), kRSize);
  if (!plaintext.empty()) std::memcpy(out.data() + kRSize, plaintext.data(), plaintext.size());
  out[kRSize + plaintext.size()] = kEndMark;
  oc.cipher.seal_at(0, as_bytes(kind), out, kRSize);
  return out;
}

Bytes Keys::seal_local(std::string_view name, ByteView plaintext) const {
  Bytes out;
  out.reserve(plaintext.size() + kLocalOverhead);
  ObjectCipher oc = object_cipher(metadata_key());
  out.insert(out.end(), oc.r.begin(), oc.r.end());
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  oc.cipher.seal_at(0, as_bytes(name), out, kRSize);
  return out;
}

Result<Bytes> open_sealed(const Key& subkey, ByteView associated, ByteView sealed) {
  if (sealed.size() < kLocalOverhead) return fail("sealed object is too short");
  BlobCipher cipher = cipher_for(subkey, sealed.first(kRSize));
  Bytes buf(sealed.begin() + kRSize, sealed.end());
  FL_CHECK(cipher.open_at(0, associated, buf));
  return buf;
}

Result<Bytes> Keys::open(std::string_view kind, ByteView sealed) const {
  auto opened = open_sealed(sealed_key(), as_bytes(kind), sealed);
  if (!opened) {
    // Objects written in the unpadded local form stay readable.
    return open_sealed(metadata_key(), as_bytes(kind), sealed);
  }
  Bytes& plain = *opened;
  size_t end = plain.size();
  while (end > 0 && plain[end - 1] == 0) --end;
  if (end == 0 || plain[end - 1] != kEndMark) return fail("sealed object has no end mark");
  plain.resize(end - 1);
  return opened;
}

}  // namespace ferrolune::keys
