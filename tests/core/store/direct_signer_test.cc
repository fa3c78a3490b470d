/*
 * Checks how S3 requests are turned into presigned URLs, with one signer that has a hot and a cold
 * bucket and another that has the hot one alone. A tier or key picks the target, whose own prefix
 * is put before the key, and the resulting URL is split and compared part by part. Fixed tables
 * pin the routing, headers and listing parameters, and a last test compares the signatures with
 * botocore's. A fake clock set to one constant keeps the signatures repeatable.
 */
#include "core/store/direct_signer.h"

#include <gtest/gtest.h>

#include "tests/support/botocore_oracle.h"

namespace ferrolune::store::http {
namespace {

using sigv4::S3Target;
using testing::split_url;

// The signer's clock and the botocore cases must share this time, because the signing time is part
// of what is signed.
constexpr int64_t kNow = 1'700'000'000;
constexpr std::string_view kColdPack = "packs/cold/0a/0a000000000000000000000000000000";
// Expected with each SignThaw, whether the key is cold or hot, so it does not depend on the key.
constexpr std::string_view kChecksum = "EhpFkdVlIA7wd2euKQ2pk3oEFKofB/F2JMWUrvujN1w=";

// The two targets differ in each field, so a request signed with one part of the wrong target
// shows up. Both prefixes end in a slash because they are joined to the key as they stand.
S3Target hot() {
  return {"http://127.0.0.1:9000", "us-east-1", "hot-bucket", "AKHOT", "hot/secret", "home/"};
}
S3Target cold() {
  return {"https://s3.eu-west-1.amazonaws.com", "eu-west-1", "cold-bucket", "AKCOLD",
          "cold+secret", "archive/"};
}

// The clock is declared before the signers because members are built in declaration order and both
// signers receive it.
struct Fixture : ::testing::Test {
  platform::FakeClock clock{kNow};
  DirectSigner both{hot(), cold(), clock};
  DirectSigner hot_only{hot(), std::nullopt, clock};

  // Uses EXPECT since ASSERT cannot be used in a function that returns a value. After a failure
  // the caller gets an empty Signed, so its comparisons fail instead of reading a missing result.
  static Signed sign(DirectSigner& s, const SignRequest& r) {
    auto got = s.sign(r);
    EXPECT_TRUE(got);
    return got ? *got : Signed{};
  }
};

using DirectSignerTest = Fixture;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which bucket each operation goes to, and what it carries.
TEST_F(DirectSignerTest, ChoosesTheBucketAndWhatToSign) {
  struct Case {
    SignRequest request;
    bool with_cold;
    std::string base;
    Method method;
    Headers headers;
  };
  Headers deep{{"x-amz-storage-class", "DEEP_ARCHIVE"}};
  Headers checksum{{"x-amz-checksum-sha256", std::string(kChecksum)}};
  const std::string cold_url = "https://s3.eu-west-1.amazonaws.com/cold-bucket/archive/";
  const std::string hot_url = "http://127.0.0.1:9000/hot-bucket/home/";
  // Puts are routed by tier, the other operations by key or listing prefix. The match is on
  // "packs/cold/" at the very start: "packs/cold" lacks the slash and "x/packs/cold/a" has it too
  // late, so both go hot. With no cold target, a cold put falls back to the hot bucket and drops
  // the storage class header. A listing's base is the bare bucket, as its prefix travels in the
  // query.
  for (const Case& c : {
           Case{SignPut{pack::Tier::Cold, 5, kColdPack}, true, cold_url + std::string(kColdPack),
                Method::Put, deep},
           Case{SignPut{pack::Tier::Cold, 5, kColdPack}, false, hot_url + std::string(kColdPack),
                Method::Put, {}},
           Case{SignPut{pack::Tier::Hot, 5, "packs/hot/0a/0a"}, true, hot_url + "packs/hot/0a/0a",
                Method::Put, {}},
           Case{SignPut{pack::Tier::Meta, 5, "config"}, true, hot_url + "config", Method::Put, {}},
           Case{SignGet{kColdPack}, true, cold_url + std::string(kColdPack), Method::Get, {}},
           Case{SignGet{kColdPack}, false, hot_url + std::string(kColdPack), Method::Get, {}},
           Case{SignDelete{kColdPack}, true, cold_url + std::string(kColdPack), Method::Delete, {}},
           Case{SignThaw{kColdPack}, true, cold_url + std::string(kColdPack), Method::Post,
                checksum},
           Case{SignThaw{"index/x"}, true, hot_url + "index/x", Method::Post, checksum},
           Case{SignGet{"packs/cold/"}, true, cold_url + "packs/cold/", Method::Get, {}},
           Case{SignGet{"packs/cold"}, true, hot_url + "packs/cold", Method::Get, {}},
           Case{SignGet{"x/packs/cold/a"}, true, hot_url + "x/packs/cold/a", Method::Get, {}},
           Case{SignList{"packs/cold/", std::nullopt}, true,
                "https://s3.eu-west-1.amazonaws.com/cold-bucket", Method::Get, {}},
           Case{SignList{"packs/", std::nullopt}, true, "http://127.0.0.1:9000/hot-bucket",
                Method::Get, {}},
       }) {
    Signed s = sign(c.with_cold ? both : hot_only, c.request);
    SCOPED_TRACE(s.url);
    EXPECT_EQ(split_url(s.url).base, c.base);
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.headers, c.headers);
    EXPECT_TRUE(split_url(s.url).params.contains({"X-Amz-Expires", "900"}));
  }
}

TEST_F(DirectSignerTest, ListingParameters) {
  // Leaves out the signature's own parameters. Values stay percent-encoded, and the multiset would
  // show a parameter that was sent twice.
  auto extra = [](const Signed& s) {
    std::multiset<std::pair<std::string, std::string>> out;
    for (const auto& p : split_url(s.url).params) {
      if (!p.first.starts_with("X-Amz-")) out.insert(p);
    }
    return out;
  };
  using Set = std::multiset<std::pair<std::string, std::string>>;
  EXPECT_EQ(extra(sign(both, SignList{"snapshots/", std::nullopt})),
            (Set{{"list-type", "2"}, {"prefix", "home%2Fsnapshots%2F"}}));
  // The token's "/", "+" and "=" must arrive as %2F, %2B and %3D; a bare "+" may be read as a
  // space in a query.
  EXPECT_EQ(extra(sign(both, SignList{"packs/cold/", "t/+="})),
            (Set{{"list-type", "2"},
                 {"prefix", "archive%2Fpacks%2Fcold%2F"},
                 {"continuation-token", "t%2F%2B%3D"}}));
  // In byte order: the signature's own parameters, then the listing's.
  std::string url = sign(both, SignList{"", "t"}).url;
  // The sets above lose the order, so it is checked on the raw URL. Uppercase "X" sorts before
  // lowercase letters in bytes.
  EXPECT_LT(url.find("X-Amz-SignedHeaders="), url.find("continuation-token="));
  EXPECT_LT(url.find("continuation-token="), url.find("list-type="));
  EXPECT_LT(url.find("list-type="), url.find("prefix="));
}

// A listed key, stripped of the prefix the signer names for its listing,
// must sign back to the very object storage listed: otherwise deletes of
// stray cold packs go to an object that does not exist and succeed as 404.
TEST_F(DirectSignerTest, ListedKeysSignBackToTheObjectsListed) {
  struct Case {
    std::string_view list, stored;
    std::string_view bucket_url;
  };
  for (const Case& c : {
           Case{"packs/cold/", "archive/packs/cold/0a/0a00",
                "https://s3.eu-west-1.amazonaws.com/cold-bucket/"},
           Case{"snapshots/", "home/snapshots/ab", "http://127.0.0.1:9000/hot-bucket/"},
       }) {
    // For the cold listing this is "archive/", which leaves "packs/cold/0a/0a00" as the key. That
    // key is routed cold again and gets "archive/" back. Had the prefix stayed on, the key would
    // no longer start with "packs/cold/" and the delete would go to the hot bucket.
    auto prefix = both.list_prefix(c.list);
    ASSERT_TRUE(prefix);
    ASSERT_TRUE(c.stored.starts_with(*prefix)) << *prefix;
    std::string key(c.stored.substr(prefix->size()));
    Signed del = sign(both, SignDelete{key});
    EXPECT_EQ(split_url(del.url).base, std::string(c.bucket_url) + std::string(c.stored));
  }
  // Without a cold target the listing runs in the hot bucket, so the hot prefix is the one to
  // strip.
  EXPECT_EQ(hot_only.list_prefix("packs/cold/"), "home/");
}

TEST_F(DirectSignerTest, KeepsTheSignerDefaults) {
  EXPECT_TRUE(both.report_usage(5));
  // The call itself succeeds and the optional inside it is empty, which is different from an
  // error.
  auto thaw = both.thaw(kColdPack);
  ASSERT_TRUE(thaw);
  EXPECT_FALSE(thaw->has_value());
}

// The signed requests, as botocore signs the same S3 requests.
TEST_F(DirectSignerTest, AgreesWithBotocore) {
  // The query and headers are written unencoded. A listing's prefix already includes the target's
  // prefix, while a key leaves it off; no key means the bucket itself.
  struct Case {
    SignRequest request;
    S3Target target;
    std::string method;
    std::optional<std::string> key;
    sigv4::Pairs query, headers;
  };
  // The keys and token include a space, UTF-8 bytes, "/", "+" and "=", where encoders tend to
  // differ, and "restore" has an empty value.
  std::vector<Case> cases = {
      {SignPut{pack::Tier::Cold, 9, kColdPack}, cold(), "PUT", std::string(kColdPack), {},
       {{"x-amz-storage-class", "DEEP_ARCHIVE"}}},
      {SignGet{"snapshots/a b"}, hot(), "GET", "snapshots/a b", {}, {}},
      {SignDelete{"index/caf\xC3\xA9"}, hot(), "DELETE", "index/caf\xC3\xA9", {}, {}},
      {SignList{"packs/cold/", "tok/en+="}, cold(), "GET", std::nullopt,
       {{"list-type", "2"}, {"prefix", "archive/packs/cold/"}, {"continuation-token", "tok/en+="}},
       {}},
      {SignList{"", std::nullopt}, hot(), "GET", std::nullopt,
       {{"list-type", "2"}, {"prefix", "home/"}}, {}},
      {SignThaw{kColdPack}, cold(), "POST", std::string(kColdPack), {{"restore", ""}},
       {{"x-amz-checksum-sha256", std::string(kChecksum)}}},
  };
  std::vector<testing::PresignCase> oracle_cases;
  for (const Case& c : cases) {
    oracle_cases.push_back({c.method, c.target, c.key, c.query, c.headers, kUrlLifetime, kNow});
  }
  auto oracle = testing::botocore_presign(oracle_cases);
  // Stops here on a mismatch, since the loop indexes both vectors with the same i.
  ASSERT_EQ(oracle.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto ours = split_url(sign(both, cases[i].request).url);
    auto theirs = split_url(oracle[i].url);
    SCOPED_TRACE(oracle[i].url);
    EXPECT_EQ(ours.base, theirs.base);
    EXPECT_EQ(ours.params, theirs.params);
    // Header values do not appear in the URL, so the signature is what shows that both sides
    // signed the same ones.
    EXPECT_EQ(ours.signature, theirs.signature);
  }
}

}  // namespace
}  // namespace ferrolune::store::http
