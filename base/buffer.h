// A byte buffer for bytes about to be written over: growing it leaves the
// new bytes unset, where a vector would clear them first. Decoding a
// restore's data into vectors spent more time clearing memory than
// decrypting and decompressing it, as each blob's room was filled with
// zeros only to be overwritten at once.
//
// Contract: `resize_for_overwrite(n)` keeps the first min(size, n) bytes;
// the rest are unset and must be written before they are read. The room
// (capacity) only ever grows, so a buffer kept for reuse costs no fresh
// memory for anything up to its largest use; it goes back to the system
// when the buffer is destroyed.
//
// Thread-safety: none; one owner at a time, as for a vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/bytes.h"

namespace ferrolune {

class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  ByteView view() const { return {data_.get(), size_}; }
  operator ByteView() const { return view(); }  // NOLINT: used as bytes anywhere

  void clear() { size_ = 0; }
  // The bytes as a vector of their own.
  Bytes copy() const { return Bytes(data_.get(), data_.get() + size_); }

  void resize_for_overwrite(size_t n) {
    if (n > capacity_) grow(room_for(n));
    size_ = n;
  }

  // A copy of `from` in place of what the buffer held.
  void assign(ByteView from) {
    resize_for_overwrite(from.size());
    if (!from.empty()) std::memcpy(data_.get(), from.data(), from.size());
  }

 private:
  // Large rooms come in whole mebibytes, so that a buffer kept for blobs
  // of varied sizes stops growing after a few (each growth maps new memory
  // and lets the old go).
  static size_t room_for(size_t n) {
    constexpr size_t kStep = size_t{1} << 20;
    return n < kStep ? n : (n + kStep - 1) / kStep * kStep;
  }

  void grow(size_t room) {
    std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(room);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = room;
  }

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Sets the size of a buffer whose new bytes are written next: a vector
// clears them, a Buffer leaves them unset. For code that fills either.
inline void resize_for_overwrite(Bytes& bytes, size_t n) { bytes.resize(n); }
inline void resize_for_overwrite(Buffer& buffer, size_t n) { buffer.resize_for_overwrite(n); }

}  // namespace ferrolune
