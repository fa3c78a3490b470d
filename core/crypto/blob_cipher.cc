#include "core/crypto/blob_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/fixed.h"

namespace ferrolune::keys {
namespace {

using Nonce = std::array<uint8_t, 12>;

Nonce nonce_of(uint64_t counter) {
  Nonce n{};
  store_le64(n.data() + 4, counter);
  return n;
}

// OpenSSL failing on valid arguments means the library is broken; sealing
// on regardless could write data nobody can open.
[[noreturn]] void crypto_broke(const char* what) {
  std::fprintf(stderr, "AES-256-GCM: %s failed\n", what);
  std::abort();
}

void ok_or_abort(int rc, const char* what) {
  if (rc != 1) crypto_broke(what);
}

// One encryption and one decryption context per thread. Fetching the cipher
// and allocating its state happen once; each call only sets key and nonce.
class ThreadContexts {
 public:
  ThreadContexts() {
    cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher_) crypto_broke("fetching the cipher");
    for (auto*& ctx : ctx_) {
      ctx = EVP_CIPHER_CTX_new();
      if (!ctx) crypto_broke("making a context");
    }
    ok_or_abort(EVP_EncryptInit_ex2(ctx_[0], cipher_, nullptr, nullptr, nullptr), "encrypt setup");
    ok_or_abort(EVP_DecryptInit_ex2(ctx_[1], cipher_, nullptr, nullptr, nullptr), "decrypt setup");
  }
  ~ThreadContexts() {
    for (auto* ctx : ctx_) EVP_CIPHER_CTX_free(ctx);  // cleanses the key schedule
    EVP_CIPHER_free(cipher_);
  }
  ThreadContexts(const ThreadContexts&) = delete;
  ThreadContexts& operator=(const ThreadContexts&) = delete;

  EVP_CIPHER_CTX* encrypt(const Key& key, const Nonce& nonce) {
    ok_or_abort(EVP_EncryptInit_ex2(ctx_[0], nullptr, key.data(), nonce.data(), nullptr),
                "encrypt init");
    return ctx_[0];
  }
  EVP_CIPHER_CTX* decrypt(const Key& key, const Nonce& nonce) {
    ok_or_abort(EVP_DecryptInit_ex2(ctx_[1], nullptr, key.data(), nonce.data(), nullptr),
                "decrypt init");
    return ctx_[1];
  }

 private:
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_[2] = {nullptr, nullptr};
};

ThreadContexts& contexts() {
  thread_local ThreadContexts c;
  return c;
}

// EVP takes int lengths; objects stay far below that, but a pack record
// must never be cut short silently.
constexpr size_t kStep = size_t{1} << 30;

void add_associated(EVP_CIPHER_CTX* ctx, ByteView associated) {
  int n = 0;
  for (size_t at = 0; at < associated.size(); at += kStep) {
    size_t len = std::min(kStep, associated.size() - at);
    ok_or_abort(EVP_CipherUpdate(ctx, nullptr, &n, associated.data() + at, static_cast<int>(len)),
                "associated data");
  }
}

// `in` and `out` are the same place or do not overlap.
void crypt_to(EVP_CIPHER_CTX* ctx, ByteView in, uint8_t* out) {
  int n = 0;
  for (size_t at = 0; at < in.size(); at += kStep) {
    size_t len = std::min(kStep, in.size() - at);
    ok_or_abort(EVP_CipherUpdate(ctx, out + at, &n, in.data() + at, static_cast<int>(len)),
                "update");
  }
}

}  // namespace

BlobCipher::~BlobCipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

BlobCipher::BlobCipher(BlobCipher&& other) noexcept : key_(other.key_) {
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

BlobCipher& BlobCipher::operator=(BlobCipher&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    OPENSSL_cleanse(other.key_.data(), other.key_.size());
  }
  return *this;
}

BlobCipher::Stream BlobCipher::begin_seal(uint64_t counter, ByteView associated) const {
  EVP_CIPHER_CTX* ctx = contexts().encrypt(key_, nonce_of(counter));
  add_associated(ctx, associated);
  return Stream(ctx);
}

BlobCipher::Stream BlobCipher::begin_open(uint64_t counter, ByteView associated) const {
  EVP_CIPHER_CTX* ctx = contexts().decrypt(key_, nonce_of(counter));
  add_associated(ctx, associated);
  return Stream(ctx);
}

void BlobCipher::Stream::crypt(std::span<uint8_t> data) { crypt_to(ctx_, data, data.data()); }

void BlobCipher::Stream::crypt_into(ByteView from, std::span<uint8_t> out) {
  if (out.size() < from.size()) crypto_broke("write past the end");
  crypt_to(ctx_, from, out.data());
}

void BlobCipher::Stream::write_at(Bytes& out, size_t at, ByteView from) {
  if (at > out.size()) crypto_broke("write past the end");
  size_t inside = std::min(out.size() - at, from.size());
  crypt_to(ctx_, from.first(inside), out.data() + at);
  append(out, from.subspan(inside));
}

void BlobCipher::Stream::append(Bytes& out, ByteView from) {
  // The cipher reads `from` and writes the new bytes directly, a stretch at
  // a time: the zeros that make room are laid down in cache just before
  // being overwritten, so memory sees one read and one write, as it would
  // for a cipher run in place.
  constexpr size_t kStretch = 64 << 10;
  int n = 0;
  for (size_t at = 0; at < from.size(); at += kStretch) {
    size_t len = std::min(kStretch, from.size() - at);
    size_t end = out.size();
    out.resize(end + len);
    int rc = EVP_CipherUpdate(ctx_, out.data() + end, &n, from.data() + at, static_cast<int>(len));
    ok_or_abort(rc, "update");
  }
}

std::array<uint8_t, kTagSize> BlobCipher::Stream::finish_seal() {
  std::array<uint8_t, kTagSize> tag;
  int n = 0;
  ok_or_abort(EVP_EncryptFinal_ex(ctx_, tag.data(), &n), "final");  // GCM writes nothing
  ok_or_abort(EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag.data()), "tag");
  return tag;
}

bool BlobCipher::Stream::finish_open(ByteView tag) {
  if (tag.size() != kTagSize) return false;
  std::array<uint8_t, kTagSize> copy;
  std::copy(tag.begin(), tag.end(), copy.begin());
  ok_or_abort(EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, copy.data()), "set tag");
  int n = 0;
  return EVP_DecryptFinal_ex(ctx_, copy.data(), &n) == 1;  // GCM writes nothing
}

void BlobCipher::seal_at(uint64_t counter, ByteView associated, Bytes& buf, size_t start) const {
  if (start > buf.size()) crypto_broke("seal start past the end");
  Stream stream = begin_seal(counter, associated);
  stream.crypt(std::span(buf).subspan(start));
  auto tag = stream.finish_seal();
  buf.insert(buf.end(), tag.begin(), tag.end());
}

Result<void> BlobCipher::open_at(uint64_t counter, ByteView associated, Bytes& buf) const {
  if (buf.size() < kTagSize) return std::unexpected(decryption_failed());
  size_t body = buf.size() - kTagSize;
  Stream stream = begin_open(counter, associated);
  stream.crypt(std::span(buf).first(body));
  if (!stream.finish_open(ByteView(buf).subspan(body))) {
    OPENSSL_cleanse(buf.data(), body);
    return std::unexpected(decryption_failed());
  }
  buf.resize(body);
  return {};
}

Error decryption_failed() { return Error::text("decryption failed: wrong key or corrupted data"); }

}  // namespace ferrolune::keys
