// The BIP-39 English word list, generated at build time from
// python3-mnemonic's copy. 2048 words in strict byte order, so a word's index
// can be found by binary search.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ferrolune::bip39 {

inline constexpr size_t kWordCount = 2048;
extern const std::array<std::string_view, kWordCount> kWords;

// The index of `word` in the list, or none.
std::optional<size_t> index_of(std::string_view word);

}  // namespace ferrolune::bip39
