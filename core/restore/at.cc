#include "core/restore/at.h"

#include <charconv>

namespace ferrolune::restore {
namespace {

// Decimal digits with one optional leading "+", within 64 bits.
std::optional<uint64_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool hex_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Error not_a_snapshot(std::string_view text) {
  return Error::format("{} isn't a snapshot. `ferrolune snapshots` lists them", text);
}

Result<At> At::from_str(std::string_view text) {
  size_t slash = text.find('/');
  std::string_view digits = text.substr(0, slash);
  auto seq = number(digits);
  if (!seq) return fail(not_a_snapshot(text));
  At at{.seq = *seq, .prefix = std::nullopt};
  if (slash == std::string_view::npos) return at;
  std::string_view prefix = text.substr(slash + 1);
  if (!hex_digits(prefix)) return fail(not_a_snapshot(text));
  at.prefix = std::string(prefix);
  return at;
}

}  // namespace ferrolune::restore
