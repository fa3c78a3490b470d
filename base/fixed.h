// Fixed-width integers in byte buffers, and the order and hash of 16-byte
// ids.
//
// Stored formats keep their integers little-endian whatever the machine, so
// every load and store here names its byte order. Callers pass a pointer to
// enough bytes; nothing here checks bounds. The big-endian loads serve keys that
// must sort like the bytes they come from, and formats of other tools. Pure functions; thread-safe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace ferrolune {

namespace detail {

template <class T>
T load_native(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void store_native(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T to_little(T v) {
  if constexpr (std::endian::native == std::endian::big) return std::byteswap(v);
  return v;
}
template <class T>
T to_big(T v) {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(v);
  return v;
}

}  // namespace detail

inline uint16_t load_le16(const uint8_t* p) { return detail::to_little(detail::load_native<uint16_t>(p)); }
inline uint32_t load_le32(const uint8_t* p) { return detail::to_little(detail::load_native<uint32_t>(p)); }
inline uint64_t load_le64(const uint8_t* p) { return detail::to_little(detail::load_native<uint64_t>(p)); }
inline uint16_t load_be16(const uint8_t* p) { return detail::to_big(detail::load_native<uint16_t>(p)); }
inline uint32_t load_be32(const uint8_t* p) { return detail::to_big(detail::load_native<uint32_t>(p)); }
inline uint64_t load_be64(const uint8_t* p) { return detail::to_big(detail::load_native<uint64_t>(p)); }

inline void store_le16(uint8_t* p, uint16_t v) { detail::store_native(p, detail::to_little(v)); }
inline void store_le32(uint8_t* p, uint32_t v) { detail::store_native(p, detail::to_little(v)); }
inline void store_le64(uint8_t* p, uint64_t v) { detail::store_native(p, detail::to_little(v)); }
inline void store_be64(uint8_t* p, uint64_t v) { detail::store_native(p, detail::to_big(v)); }

// Appends `v` little-endian.
inline void append_le32(Bytes& out, uint32_t v) {
  size_t at = out.size();
  out.resize(at + sizeof v);
  store_le32(out.data() + at, v);
}

// Unsigned byte order over all 16 bytes of two ids: negative, zero or
// positive. Two 8-byte loads each, inline, where a call to memcmp would cost
// more than the comparison in a table search.
inline int compare_ids(const uint8_t* a, const uint8_t* b) {
  uint64_t x = load_be64(a), y = load_be64(b);
  if (x == y) {
    x = load_be64(a + 8);
    y = load_be64(b + 8);
  }
  return (x > y) - (x < y);
}

// Hash of an id for hash maps: ids are keyed hashes already, so any 8 of
// their bytes are spread evenly. The second half is taken because sorted
// tables order ids by the first.
struct IdHash {
  size_t operator()(const Id16& id) const { return static_cast<size_t>(load_le64(id.data() + 8)); }
};

}  // namespace ferrolune
