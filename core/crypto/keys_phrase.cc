// The master key as 24 BIP-39 English words: 256 bits of entropy and an
// 8-bit checksum (the first byte of its SHA-256), 11 bits per word.
#include <openssl/crypto.h>

#include "base/unicode.h"
#include "core/crypto/bip39_words.h"
#include "core/crypto/keys.h"
#include "core/crypto/sha256.h"

namespace ferrolune::keys {
namespace {

constexpr size_t kWords = 24;
constexpr size_t kBitsPerWord = 11;

uint8_t checksum_of(const Key& entropy) { return sha256::digest(entropy)[0]; }

// Bit `i` of entropy followed by checksum, most significant first.
bool bit_at(const Key& entropy, uint8_t checksum, size_t i) {
  uint8_t byte = i < 256 ? entropy[i / 8] : checksum;
  return (byte >> (7 - i % 8)) & 1;
}

std::string words_of(const Key& entropy) {
  uint8_t checksum = checksum_of(entropy);
  std::string out;
  for (size_t w = 0; w < kWords; ++w) {
    size_t index = 0;
    for (size_t b = 0; b < kBitsPerWord; ++b) {
      index = index << 1 | bit_at(entropy, checksum, w * kBitsPerWord + b);
    }
    if (w > 0) out += ' ';
    out += bip39::kWords[index];
  }
  return out;
}

// Entropy from 24 word indices, or none when the checksum does not match.
std::optional<Key> entropy_of(const std::array<size_t, kWords>& indices) {
  Key entropy{};
  uint8_t checksum = 0;
  for (size_t i = 0; i < kWords * kBitsPerWord; ++i) {
    size_t index = indices[i / kBitsPerWord];
    bool bit = (index >> (kBitsPerWord - 1 - i % kBitsPerWord)) & 1;
    uint8_t& byte = i < 256 ? entropy[i / 8] : checksum;
    byte = static_cast<uint8_t>(byte | bit << (7 - i % 8));
  }
  if (checksum_of(entropy) != checksum) {
    OPENSSL_cleanse(entropy.data(), entropy.size());
    return std::nullopt;
  }
  return entropy;
}

}  // namespace

std::string Keys::phrase() const { return words_of(master()); }

Result<Keys> Keys::from_phrase(std::string_view text) {
  auto words = unicode::split_white_space(text);
  if (words.size() != kWords) return fail("that's {} of the {} words", words.size(), kWords);
  std::array<size_t, kWords> indices;
  for (size_t i = 0; i < kWords; ++i) {
    auto index = bip39::index_of(unicode::to_lower(words[i]));
    if (!index) {
      return fail("word {} isn't on the list these come from. Check it against your paper", i + 1);
    }
    indices[i] = *index;
  }
  auto entropy = entropy_of(indices);
  OPENSSL_cleanse(indices.data(), sizeof(indices));
  if (!entropy) {
    return fail(
        "those are all real words, but one is wrong or out of place. Check them against your "
        "paper");
  }
  Keys keys(*entropy);
  OPENSSL_cleanse(entropy->data(), entropy->size());
  return keys;
}

}  // namespace ferrolune::keys
