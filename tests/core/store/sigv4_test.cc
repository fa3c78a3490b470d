#include "core/store/sigv4.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/botocore_oracle.h"

namespace ferrolune::store::sigv4 {
namespace {

using testing::PresignCase;
using testing::split_url;

constexpr int64_t kMay24 = 1'369'353'600;  // 2013-05-24T00:00:00Z

S3Target target(std::string endpoint = "http://127.0.0.1:9000", std::string bucket = "bucket",
                std::string prefix = "backup/") {
  return {std::move(endpoint), "us-east-1",           std::move(bucket),
          "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::move(prefix)};
}

std::string presign(const PresignCase& c) {
  platform::FakeClock clock(c.time);
  return c.target.presign(c.method, c.key, c.query, c.headers, c.expires, clock);
}

TEST(UriEncode, EncodesByteByByte) {
  struct Case {
    std::string_view in;
    bool keep_slash;
    std::string_view out;
  };
  for (const Case& c : {
           Case{"AZaz09-._~", false, "AZaz09-._~"},
           Case{"a b+c=d&e", false, "a%20b%2Bc%3Dd%26e"},
           Case{"a/b", false, "a%2Fb"},
           Case{"a/b", true, "a/b"},
           Case{"caf\xC3\xA9", true, "caf%C3%A9"},
           Case{"%\x01\xFF;*", true, "%25%01%FF%3B%2A"},
           Case{"", true, ""},
       }) {
    EXPECT_EQ(uri_encode(c.in, c.keep_slash), c.out) << c.in;
  }
}

TEST(S3Target, HostIsTheEndpointWithoutItsScheme) {
  struct Case {
    std::string_view endpoint, host;
  };
  for (const Case& c : {
           Case{"https://s3.amazonaws.com", "s3.amazonaws.com"},
           Case{"http://127.0.0.1:9000", "127.0.0.1:9000"},
           Case{"minio.local:9000", "minio.local:9000"},
           Case{"https://a://b", "a"},
       }) {
    EXPECT_EQ(target(std::string(c.endpoint)).host(), c.host) << c.endpoint;
  }
}

// The worked example of a presigned GET that the signature's designers
// publish, with its published signature.
TEST(Presign, MatchesThePublishedExample) {
  PresignCase c{"GET", target("https://examplebucket.s3.amazonaws.com", "", ""), "test.txt",
                {}, {}, 86400, kMay24};
  EXPECT_EQ(presign(c),
            "https://examplebucket.s3.amazonaws.com/test.txt"
            "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

// botocore's S3 query signer, given the same request, must make the same
// path, the same set of query parameters and the same signature.
TEST(Presign, AgreesWithBotocore) {
  S3Target other_region = target("https://s3.eu-west-1.amazonaws.com", "my-bucket", "");
  other_region.region = "eu-west-1";
  S3Target odd_secret = target();
  odd_secret.access_key = "AK+/=";
  odd_secret.secret_key = "s+e/c=r~et";
  std::vector<PresignCase> cases = {
      {"GET", target(), "config", {}, {}, 900, kMay24},
      {"GET", target(), "snapshots/a b/c d", {}, {}, 900, kMay24 + 86'399},
      {"PUT",
       target(),
       "packs/cold/0a/caf\xC3\xA9 \xE2\x98\x83+%~!*'()",
       {},
       {{"X-Amz-Storage-Class", "  DEEP_ARCHIVE\t"}},
       900,
       1'700'000'000},
      {"DELETE", other_region, "index/\xF0\x9F\x98\x80", {}, {}, 900, kMay24},
      {"GET",
       target(),
       std::nullopt,
       {{"list-type", "2"}, {"prefix", "backup/snapshots/"}, {"continuation-token", "1u+/x=="}},
       {},
       900,
       kMay24},
      {"GET", target("https://bucket.s3.amazonaws.com", "", "p/"), "k", {}, {}, 900, kMay24},
      {"GET", target("https://bucket.s3.amazonaws.com", "", ""), std::nullopt,
       {{"list-type", "2"}, {"prefix", ""}}, {}, 900, kMay24},
      {"POST",
       target(),
       "packs/cold/ab/ab00",
       {{"restore", ""}},
       {{"x-amz-checksum-sha256", "EhpFkdVlIA7wd2euKQ2pk3oEFKofB/F2JMWUrvujN1w="}},
       900,
       kMay24},
      {"PUT",
       target(),
       "leases/x",
       {{"Zeta", "last"}, {"alpha", "a b"}},
       {{"Content-Type", "text/plain"}, {"x-amz-meta-note", " hi "}},
       604'800,
       kMay24},
      {"GET", odd_secret, "a/b", {}, {}, 1, 2'000'000'000},
  };
  auto oracle = testing::botocore_presign(cases);
  ASSERT_EQ(oracle.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto ours = split_url(presign(cases[i]));
    auto theirs = split_url(oracle[i].url);
    SCOPED_TRACE(oracle[i].url);
    EXPECT_EQ(ours.base, cases[i].target.endpoint + oracle[i].path);
    EXPECT_EQ(ours.base, theirs.base);
    EXPECT_EQ(ours.params, theirs.params);
    EXPECT_EQ(ours.signature, theirs.signature);
    EXPECT_TRUE(ours.signature_last);
  }
}

TEST(Presign, PathForms) {
  struct Case {
    std::string bucket, prefix;
    std::optional<std::string> key;
    std::string_view path;
  };
  for (const Case& c : {
           Case{"b", "p/", "k/x y", "/b/p/k/x%20y"},
           Case{"b", "", "k", "/b/k"},
           Case{"", "p/", "k", "/p/k"},
           Case{"b", "p/", std::nullopt, "/b"},
           Case{"", "p/", std::nullopt, "/"},
       }) {
    PresignCase p{"GET", target("http://h", c.bucket, c.prefix), c.key, {}, {}, 900, kMay24};
    EXPECT_EQ(split_url(presign(p)).base, fmt::format("http://h{}", c.path)) << c.path;
  }
}

TEST(Presign, SignsEachExtraHeaderUnderItsLowerCaseName) {
  PresignCase c{"PUT", target(), "k", {}, {{"X-B", " 1 "}, {"x-a", "2"}, {"x-b", "0"}}, 900, kMay24};
  auto params = split_url(presign(c)).params;
  // Repeated names are not merged: each is signed on a line of its own.
  EXPECT_TRUE(params.contains({"X-Amz-SignedHeaders", "host%3Bx-a%3Bx-b%3Bx-b"}));
  EXPECT_TRUE(params.contains({"X-Amz-Expires", "900"}));
}

TEST(Presign, TheSignatureFollowsTheSecond) {
  PresignCase c{"GET", target(), "k", {}, {}, 900, kMay24};
  std::string first = presign(c);
  EXPECT_EQ(presign(c), first);
  ++c.time;
  auto later = split_url(presign(c));
  EXPECT_TRUE(later.params.contains({"X-Amz-Date", "20130524T000001Z"}));
  EXPECT_NE(later.signature, split_url(first).signature);
}

TEST(Presign, AClockBefore1970SignsFor1970) {
  PresignCase c{"GET", target(), "k", {}, {}, 900, -5};
  EXPECT_TRUE(split_url(presign(c)).params.contains({"X-Amz-Date", "19700101T000000Z"}));
}

}  // namespace
}  // namespace ferrolune::store::sigv4
