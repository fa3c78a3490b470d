// Presigned URLs for S3-compatible buckets (AWS Signature Version 4 in its
// query-string form).
//
// Every request to a bucket of the user's own carries its authorisation in
// its URL. The body is never hashed (the canonical request ends in
// "UNSIGNED-PAYLOAD"), so one URL serves a streamed upload of any size and
// can be made before the body exists. Only "host" and the extra headers given
// are signed; the request must carry exactly those. The URL holds the access
// key id but never the secret key, which is never logged or sent.
//
// An S3Target never changes once built; any number of threads may presign
// with one at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace ferrolune::store::sigv4 {

// Name and value pairs: extra query parameters or extra signed headers.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One bucket.
struct S3Target {
  std::string endpoint;    // scheme, host and optional port; never ends in '/'
  std::string region;      // signing region
  std::string bucket;      // empty when the endpoint itself addresses the bucket
  std::string access_key;  // access key id
  std::string secret_key;  // secret access key
  std::string prefix;      // put in front of every object key; may be empty

  // The endpoint without its scheme (a port stays).
  std::string_view host() const;

  // A URL for `method` on the object `key` (given without this target's
  // prefix; none for a bucket-level request such as a listing), with the
  // extra query parameters, signed for the extra headers, valid for
  // `lifetime` seconds from the clock's present time. A clock that reads
  // before 1970 signs for 1970, which storage refuses as expired.
  std::string presign(std::string_view method, std::optional<std::string_view> key,
                      const Pairs& query, const Pairs& headers, uint32_t lifetime,
                      const platform::Clock& clock) const;
};

// Percent-encodes every byte other than A-Z, a-z, 0-9, '-', '.', '_', '~'
// (and '/' when `keep_slash`), with upper-case hex digits.
std::string uri_encode(std::string_view text, bool keep_slash);

}  // namespace ferrolune::store::sigv4
