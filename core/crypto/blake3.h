// BLAKE3 hashing: plain, keyed and derive-key modes, incremental updates and
// extendable output, over the reference C library.
//
// A Hasher is a plain value: copy it to fork a running hash. Not thread-safe
// per instance; separate instances are independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <blake3.h>

namespace ferrolune::blake3 {

using Digest = std::array<uint8_t, 32>;
using Key = std::array<uint8_t, 32>;

class Hasher {
 public:
  Hasher();                                     // plain hashing
  static Hasher keyed(const Key& key);          // keyed hashing (a MAC)
  static Hasher derive_key(std::string_view context);  // key derivation

  Hasher& update(std::span<const uint8_t> data);
  Hasher& update(std::string_view data);

  Digest finalize() const;
  // Extendable output: fills `out` with the output stream from byte `seek` on.
  void finalize_xof(std::span<uint8_t> out, uint64_t seek = 0) const;

  void reset();

 private:
  blake3_hasher h_;
};

// One-shot helpers.
Digest hash(std::span<const uint8_t> data);
Digest keyed_hash(const Key& key, std::span<const uint8_t> data);
// The 32-byte key derived from `material` under `context`.
Digest derive_key(std::string_view context, std::span<const uint8_t> material);

}  // namespace ferrolune::blake3
