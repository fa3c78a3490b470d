#include "core/restore/at.h"

#include "base/decimal.h"

namespace ferrolune::restore {
namespace {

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
  auto seq = decimal::parse_u64(digits);
  if (!seq) return fail(not_a_snapshot(text));
  At at{.seq = *seq, .prefix = std::nullopt};
  if (slash == std::string_view::npos) return at;
  std::string_view prefix = text.substr(slash + 1);
  if (!hex_digits(prefix)) return fail(not_a_snapshot(text));
  at.prefix = std::string(prefix);
  return at;
}

}  // namespace ferrolune::restore
