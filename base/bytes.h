// Byte buffers and the 16-byte ids shared by every module (blob ids, pack
// ids, object names).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ferrolune {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Id16 = std::array<uint8_t, 16>;

inline ByteView as_bytes(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline std::string_view as_text(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace ferrolune
