#include "core/blob_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ferrolune::keys {
namespace {

using Nonce = std::array<uint8_t, 12>;

Nonce nonce_of(uint64_t counter) {
  Nonce n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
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

// Runs the cipher over `data` in place.
void crypt_in_place(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t size) {
  int n = 0;
  for (size_t at = 0; at < size; at += kStep) {
    size_t len = std::min(kStep, size - at);
    ok_or_abort(EVP_CipherUpdate(ctx, data + at, &n, data + at, static_cast<int>(len)), "update");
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

void BlobCipher::seal_at(uint64_t counter, ByteView associated, Bytes& buf, size_t start) const {
  if (start > buf.size()) crypto_broke("seal start past the end");
  EVP_CIPHER_CTX* ctx = contexts().encrypt(key_, nonce_of(counter));
  add_associated(ctx, associated);
  crypt_in_place(ctx, buf.data() + start, buf.size() - start);
  uint8_t none[16];  // GCM writes nothing here
  int n = 0;
  ok_or_abort(EVP_EncryptFinal_ex(ctx, none, &n), "final");
  size_t end = buf.size();
  buf.resize(end + kTagSize);
  ok_or_abort(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, buf.data() + end), "tag");
}

Result<void> BlobCipher::open_at(uint64_t counter, ByteView associated, Bytes& buf) const {
  if (buf.size() < kTagSize) return std::unexpected(decryption_failed());
  size_t body = buf.size() - kTagSize;
  EVP_CIPHER_CTX* ctx = contexts().decrypt(key_, nonce_of(counter));
  ok_or_abort(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, buf.data() + body),
              "set tag");
  add_associated(ctx, associated);
  crypt_in_place(ctx, buf.data(), body);
  uint8_t none[16];  // GCM writes nothing here
  int n = 0;
  // The tag comparison inside Final is constant-time.
  if (EVP_DecryptFinal_ex(ctx, none, &n) != 1) {
    OPENSSL_cleanse(buf.data(), body);
    return std::unexpected(decryption_failed());
  }
  buf.resize(body);
  return {};
}

Error decryption_failed() { return Error::text("decryption failed: wrong key or corrupted data"); }

}  // namespace ferrolune::keys
