/*
 * Pins the hex codec from both sides: bytes to text and back, the wording of refusals, single
 * digits, and the ids built on it.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace ferrolune::hex {
namespace {

TEST(Hex, RoundTripAndCase) {
  Bytes b = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(encode(b), "007fabff");
  EXPECT_EQ(encode_upper(b), "007FABFF");
  EXPECT_EQ(decode("007FabfF").value(), b);
  // Empty text is a success with no bytes, not a refusal.
  EXPECT_EQ(decode("").value(), Bytes{});
}

TEST(Hex, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // "abc" holds only good digits, so its length alone refuses it. Positions count from 0: in "12
  // 3" the space is at 2.
  for (const Case& c : {Case{"abc", "Odd number of digits"},
                        Case{"0g", "Invalid character 'g' at position 1"},
                        Case{"12 3", "Invalid character ' ' at position 2"}}) {
    auto r = decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full(), c.message);
  }
}

TEST(Hex, DigitValues) {
  struct Case {
    char c;
    int value;
  };
  for (const Case& c : {Case{'0', 0}, Case{'9', 9}, Case{'a', 10}, Case{'f', 15}, Case{'A', 10},
                        Case{'F', 15},
                        // the neighbours of each range, and a byte past ASCII
                        Case{'/', -1}, Case{':', -1}, Case{'`', -1}, Case{'g', -1}, Case{'@', -1},
                        Case{'G', -1}, Case{'\0', -1}, Case{'\xE6', -1}}) {
    EXPECT_EQ(digit_value(c.c), c.value) << c.c;
  }
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(digit_value(kDigits[v]), v);
    EXPECT_EQ(digit_value(kUpperDigits[v]), v);
  }
}

TEST(Hex, Ids) {
  Id16 id = random::new_id();
  EXPECT_EQ(decode_id(encode(id)), id);
  EXPECT_EQ(decode_id(encode(id).substr(1)), std::nullopt);
  // These 34 characters are all digits and even in number, so only the length rule refuses them.
  EXPECT_EQ(decode_id(encode(id) + "00"), std::nullopt);
  EXPECT_EQ(decode_id(std::string(32, 'z')), std::nullopt);
}

}  // namespace
}  // namespace ferrolune::hex
