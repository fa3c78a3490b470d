/*
 * Looks a word up by binary search; lower_bound yields only an insertion point, so equality
 * decides a hit.
 */
#include <algorithm>

#include "core/crypto/bip39_words.h"

namespace ferrolune::bip39 {

std::optional<size_t> index_of(std::string_view word) {
  auto it = std::lower_bound(kWords.begin(), kWords.end(), word);
  if (it == kWords.end() || *it != word) return std::nullopt;
  return static_cast<size_t>(it - kWords.begin());
}

}  // namespace ferrolune::bip39
