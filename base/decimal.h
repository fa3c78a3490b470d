// Unsigned decimal numbers as people and other tools write them: ASCII
// digits with one optional leading "+", within 64 bits. No blanks, no "-",
// nothing after the digits. Pure; thread-safe.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrolune::decimal {

inline std::optional<uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars would take a second "+" or a "-" as no digit; an empty run too.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace ferrolune::decimal
