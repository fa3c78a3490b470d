// The storage and local sealed forms.
#include <openssl/crypto.h>

#include <cstring>

#include "base/random.h"
#include "core/crypto/blake3.h"
#include "core/crypto/keys.h"
#include "core/crypto/padme.h"

namespace ferrolune::keys {
namespace {

constexpr size_t kRSize = 32;
constexpr size_t kLocalOverhead = kRSize + kTagSize;  // 48
constexpr uint8_t kEndMark = 0x80;
constexpr size_t kBlock = 4096;

// The per-object key: keyed_hash(subkey, R), the whole output.
BlobCipher cipher_for(const Key& subkey, ByteView r) {
  blake3::Hasher h = blake3::Hasher::keyed(subkey);
  Key key = h.update(r).finalize();
  BlobCipher cipher(key);
  OPENSSL_cleanse(&h, sizeof(h));
  OPENSSL_cleanse(key.data(), key.size());
  return cipher;
}

// The fill after the end mark runs to tens of kilobytes in large objects,
// so it is skipped a word at a time.
size_t after_last_non_zero(ByteView b) {
  size_t end = b.size();
  uint64_t word;
  while (end >= sizeof(word)) {
    std::memcpy(&word, b.data() + end - sizeof(word), sizeof(word));
    if (word != 0) break;
    end -= sizeof(word);
  }
  while (end > 0 && b[end - 1] == 0) --end;
  return end;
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

// Each form is built in one allocation of its final size; the cipher writes
// the plaintext's encryption straight into it, so large objects cost one
// pass over memory, as sealing in place would.
namespace {

// Writes R and the encrypted plaintext into `out`, leaving the message open.
BlobCipher::Stream start_object(const Key& subkey, std::string_view associated,
                                ByteView plaintext, Bytes& out) {
  ObjectCipher oc = Keys::object_cipher(subkey);
  out.insert(out.end(), oc.r.begin(), oc.r.end());
  auto stream = oc.cipher.begin_seal(0, as_bytes(associated));
  stream.append(out, plaintext);
  return stream;
}

void append_tag(BlobCipher::Stream& stream, Bytes& out) {
  auto tag = stream.finish_seal();
  out.insert(out.end(), tag.begin(), tag.end());
}

}  // namespace

Bytes Keys::seal(std::string_view kind, ByteView plaintext) const {
  size_t total = sealed_size(plaintext.size());
  Bytes out;
  out.reserve(total);
  auto stream = start_object(sealed_key(), kind, plaintext, out);
  size_t mark = out.size();
  out.push_back(kEndMark);
  out.resize(total - kTagSize);  // the zero fill
  stream.crypt(std::span(out).subspan(mark));
  append_tag(stream, out);
  return out;
}

Bytes Keys::seal_local(std::string_view name, ByteView plaintext) const {
  Bytes out;
  out.reserve(plaintext.size() + kLocalOverhead);
  auto stream = start_object(metadata_key(), name, plaintext, out);
  append_tag(stream, out);
  return out;
}

Result<void> open_sealed_into(const Key& subkey, ByteView associated, ByteView sealed,
                              Bytes& plain) {
  if (sealed.size() < kLocalOverhead) {
    plain.clear();
    return fail("sealed object is too short");
  }
  BlobCipher cipher = cipher_for(subkey, sealed.first(kRSize));
  ByteView body = sealed.subspan(kRSize, sealed.size() - kLocalOverhead);
  plain.reserve(body.size());
  // Written over what the buffer holds, so a kept one costs no clearing fill.
  auto stream = cipher.begin_open(0, associated);
  stream.write_at(plain, 0, body);
  plain.resize(body.size());
  if (!stream.finish_open(sealed.last(kTagSize))) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    return std::unexpected(decryption_failed());
  }
  return {};
}

Result<Bytes> open_sealed(const Key& subkey, ByteView associated, ByteView sealed) {
  Bytes plain;
  FL_CHECK(open_sealed_into(subkey, associated, sealed, plain));
  return plain;
}

Result<void> Keys::open_into(std::string_view kind, ByteView sealed, Bytes& plain) const {
  auto opened = open_sealed_into(sealed_key(), as_bytes(kind), sealed, plain);
  if (!opened) {
    // Objects written in the unpadded local form stay readable.
    return open_sealed_into(metadata_key(), as_bytes(kind), sealed, plain);
  }
  size_t end = after_last_non_zero(plain);
  if (end == 0 || plain[end - 1] != kEndMark) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    return fail("sealed object has no end mark");
  }
  plain.resize(end - 1);
  return {};
}

Result<Bytes> Keys::open(std::string_view kind, ByteView sealed) const {
  Bytes plain;
  FL_CHECK(open_into(kind, sealed, plain));
  return plain;
}

}  // namespace ferrolune::keys
