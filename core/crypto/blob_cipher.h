// AES-256-GCM under one key with counter nonces: the 12-byte nonce is four
// zero bytes followed by the caller's 64-bit counter, little-endian. The
// cipher under both sealed forms and under pack records.
//
// Contract: under one key each counter value is used once; callers arrange
// that (a fresh key per object, distinct record offsets in a pack). Sealing
// and opening work in place on the caller's buffer, so a buffer with room
// for the tag costs no allocation.
//
// Thread-safety: a BlobCipher is immutable; any number of threads may seal
// and open with one at once. Each thread keeps its own OpenSSL contexts,
// re-keyed per call, so no context is shared between threads.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::keys {

using Key = std::array<uint8_t, 32>;

inline constexpr size_t kTagSize = 16;

class BlobCipher {
 public:
  explicit BlobCipher(const Key& key) : key_(key) {}
  ~BlobCipher();
  BlobCipher(const BlobCipher&) = delete;
  BlobCipher& operator=(const BlobCipher&) = delete;
  BlobCipher(BlobCipher&& other) noexcept;
  BlobCipher& operator=(BlobCipher&& other) noexcept;

  // Encrypts `buf` from `start` to its end in place and appends the tag.
  // Bytes before `start` stay as they are. Reserve 16 bytes of spare
  // capacity to keep it free of allocation.
  void seal_at(uint64_t counter, ByteView associated, Bytes& buf, size_t start = 0) const;

  // Takes the last 16 bytes of `buf` as the tag, decrypts the rest in place
  // and drops the tag. On failure ("decryption failed: wrong key or
  // corrupted data", also for a buffer shorter than a tag) the decrypted
  // bytes are overwritten with zeros.
  Result<void> open_at(uint64_t counter, ByteView associated, Bytes& buf) const;

  // One message sealed or opened a stretch at a time, for callers that copy
  // data into a buffer and want each stretch encrypted while it is still in
  // cache rather than in a second pass over memory. It runs on this
  // thread's context: finish it before beginning another on the same
  // thread, and keep it on the thread that began it.
  class Stream {
   public:
    // Continues the message over `data`, in place.
    void crypt(std::span<uint8_t> data);
    // Continues the message over `from`, the result written to the start
    // of `out`, which must be at least as long and lie apart from `from`.
    void crypt_into(ByteView from, std::span<uint8_t> out);
    // Continues the message over `from`, appending the result to `out`:
    // the same bytes as copying `from` there and running `crypt` over the
    // copy, without a separate pass over memory. `from` must not lie inside
    // `out`. Reserve room first to keep `out` in one allocation.
    void append(Bytes& out, ByteView from);
    // The same written into `out` from `at` (at most its size): bytes it
    // already holds there are overwritten without being cleared first, so a
    // kept buffer costs no fill, and what goes past its end is appended.
    void write_at(Bytes& out, size_t at, ByteView from);
    // Sealing: the tag of the whole message.
    std::array<uint8_t, kTagSize> finish_seal();
    // Opening: whether `tag` verifies the whole message (compared in
    // constant time).
    bool finish_open(ByteView tag);

   private:
    friend class BlobCipher;
    explicit Stream(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
    EVP_CIPHER_CTX* ctx_;
  };
  Stream begin_seal(uint64_t counter, ByteView associated) const;
  Stream begin_open(uint64_t counter, ByteView associated) const;

 private:
  Key key_;
};

// The failure of every open whose tag does not verify.
Error decryption_failed();

}  // namespace ferrolune::keys
