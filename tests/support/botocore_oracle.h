// An independent signer to check our presigned URLs against: botocore's S3
// query signer, run by Debian's Python on a batch of requests in one process.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sigv4.h"

namespace ferrolune::testing {

// One request as presign takes it, signed at `time` (unix seconds).
struct PresignCase {
  std::string method;
  store::sigv4::S3Target target;
  std::optional<std::string> key;  // without the target's prefix
  store::sigv4::Pairs query, headers;
  uint32_t expires = 900;
  int64_t time = 0;
};

struct OracleUrl {
  std::string url;
  std::string path;  // built by Python from bucket, prefix and key
};

// botocore's URL for each case, in order. Fails the calling test (and
// returns nothing) when Python or botocore cannot be run.
std::vector<OracleUrl> botocore_presign(const std::vector<PresignCase>& cases);

// A URL taken apart: what comes before '?', the query parameters other than
// the signature as a set, the signature, and whether it came last.
struct UrlParts {
  std::string base;
  std::multiset<std::pair<std::string, std::string>> params;
  std::string signature;
  bool signature_last = false;
};
UrlParts split_url(std::string_view url);

}  // namespace ferrolune::testing
