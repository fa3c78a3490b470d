#include "base/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/random.h"

namespace ferrolune::base64 {
namespace {

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, MatchesOpenSslAndRoundTrips) {
  EXPECT_EQ(to_base64(as_bytes("abc")), "YWJj");
  EXPECT_EQ(from_base64("YWJj").value(), text_bytes("abc"));
  EXPECT_EQ(to_base64({}), "");
  for (size_t n = 1; n <= 70; ++n) {
    Bytes data(n);
    random::fill(data);
    std::string expected(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(),
                    static_cast<int>(n));
    std::string text = to_base64(data);
    EXPECT_EQ(text, expected) << n;
    auto back = from_base64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, data) << text;
  }
}

TEST(Base64, WhiteSpaceAroundIsTrimmed) {
  for (std::string_view text : {"YWI=\n", "  YWI=", "\tYWI=\r\n", "\u3000YWI=\u00a0"}) {
    auto r = from_base64(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, text_bytes("ab")) << text;
  }
}

// One byte string has one accepted text: anything else is refused.
TEST(Base64, RefusesAnythingNotStrictlyBase64) {
  for (std::string_view text : {
           "",            // nothing
           "  \n",        // nothing but white space
           "YWJjZ",       // 5 characters
           "YWJk=",       // length not a multiple of 4
           "Y===",        // three '='
           "====",        // only padding
           "YW=j",        // '=' inside
           "YW\nJj",      // line break inside
           "YW Jj",       // blank inside
           "-_-_",        // the URL alphabet
           "YWJj\x80",    // not ASCII
           "YWJ=",        // unused bits set: "YWI=" is the one text for "ab"
           "YR==",        // unused bits set: "YQ==" is the one text for "a"
           "YWI",         // padding left out
       }) {
    auto r = from_base64(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().full(), "that isn't base64") << text;
  }
}

}  // namespace
}  // namespace ferrolune::base64
