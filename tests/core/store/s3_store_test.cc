#include "core/store/s3_store.h"

#include <gtest/gtest.h>

namespace ferrolune::store::http {
namespace {

S3Settings settings(std::string endpoint, std::string prefix = "p/") {
  return {std::move(endpoint), "r", "b", "ak", "sk", std::move(prefix)};
}

TEST(S3Store, TargetsAreTheSettingsWithoutSlashesAfterTheEndpoint) {
  struct Case {
    std::string_view endpoint, trimmed;
  };
  for (const Case& c : {
           Case{"https://s3.example.com", "https://s3.example.com"},
           Case{"https://s3.example.com/", "https://s3.example.com"},
           Case{"http://127.0.0.1:9000///", "http://127.0.0.1:9000"},
           Case{"//", ""},
       }) {
    sigv4::S3Target t = s3_target(settings(std::string(c.endpoint), " /p/ "));
    EXPECT_EQ(t.endpoint, c.trimmed);
    EXPECT_EQ(t.region, "r");
    EXPECT_EQ(t.bucket, "b");
    EXPECT_EQ(t.access_key, "ak");
    EXPECT_EQ(t.secret_key, "sk");
    EXPECT_EQ(t.prefix, " /p/ ");  // the prefix is not trimmed
  }
}

TEST(S3Store, TheSignerUsesTheColdBucketOnlyWhenOneIsSet) {
  platform::FakeClock clock;
  DirectSigner hot_only = s3_signer(settings("http://hot/"), std::nullopt, clock);
  DirectSigner both = s3_signer(settings("http://hot/"), settings("http://cold//", "c/"), clock);
  EXPECT_EQ(hot_only.target_for("packs/cold/0a/x").endpoint, "http://hot");
  EXPECT_EQ(both.target_for("packs/cold/0a/x").endpoint, "http://cold");
  EXPECT_EQ(both.target_for("packs/cold/0a/x").prefix, "c/");
  auto signed_get = both.sign(SignGet{"packs/cold/0a/x"});
  ASSERT_TRUE(signed_get);
  EXPECT_TRUE(signed_get->url.starts_with("http://cold/b/c/packs/cold/0a/x?")) << signed_get->url;
}

}  // namespace
}  // namespace ferrolune::store::http
