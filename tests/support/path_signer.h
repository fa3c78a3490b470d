// A signer for test servers that check no signatures (s3rver, the scripted
// loopback server): plain path-style URLs, "<endpoint>/<bucket>/<prefix><key>",
// listings as ListObjectsV2 queries on the bucket, and the same choice of a
// second bucket for cold packs as the signer of real S3 buckets makes.
//
// Never fails; read-only once built, so any number of threads may sign.
#pragma once

#include <optional>
#include <string>

#include "core/store/signer.h"

namespace ferrolune::testing {

struct PathBucket {
  std::string endpoint;  // "http://127.0.0.1:<port>"
  std::string bucket;
  std::string prefix;  // put in front of every key
};

class PathSigner : public store::http::Signer {
 public:
  explicit PathSigner(PathBucket hot, std::optional<PathBucket> cold = std::nullopt)
      : hot_(std::move(hot)), cold_(std::move(cold)) {}

  Result<store::http::Signed> sign(const store::http::SignRequest& request) override;
  std::optional<std::string> list_prefix(std::string_view prefix) const override;

 private:
  const PathBucket& bucket_for(std::string_view key) const;

  PathBucket hot_;
  std::optional<PathBucket> cold_;
};

}  // namespace ferrolune::testing
