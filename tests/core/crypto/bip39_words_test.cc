/*
 * Pins both ends of the word list and checks that lookup is exact: an unknown word, an empty
 * string or a capital letter gives nullopt.
 */
#include "core/crypto/bip39_words.h"

#include <gtest/gtest.h>

namespace ferrolune::bip39 {
namespace {

TEST(Bip39Words, EndsAndLookups) {
  EXPECT_EQ(kWords.front(), "abandon");
  EXPECT_EQ(kWords.back(), "zoo");
  EXPECT_EQ(index_of("abandon"), 0u);
  EXPECT_EQ(index_of("zoo"), 2047u);
  EXPECT_EQ(index_of("ability"), 1u);
  EXPECT_EQ(index_of("zzz"), std::nullopt);
  EXPECT_EQ(index_of(""), std::nullopt);
  EXPECT_EQ(index_of("Abandon"), std::nullopt);
}

}  // namespace
}  // namespace ferrolune::bip39
