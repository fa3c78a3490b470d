// Building the signer of a backup kept in S3 buckets from the user's
// settings: the hot bucket and, optionally, the cold one.
//
// The settings are taken as the user gave them, except that every '/' at the
// end of an endpoint is dropped (a URL's path follows it). Nothing is sent to
// storage. The store over the signer is an HttpStore with the hot bucket's
// prefix as its key prefix, kIoTimeout and kRetryBase:
//   HttpStore<DirectSigner>(s3_signer(hot, cold), hot.prefix, kIoTimeout, kRetryBase)
//
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/store/direct_signer.h"
#include "core/store/sigv4.h"
#include "platform/clock.h"

namespace ferrolune::store::http {

// The I/O time-out and the first retry wait of every store on the network.
inline constexpr std::chrono::milliseconds kIoTimeout{60'000};
inline constexpr std::chrono::milliseconds kRetryBase{250};

// One bucket's settings.
struct S3Settings {
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string access_key;
  std::string secret_key;
  std::string prefix;
};

sigv4::S3Target s3_target(const S3Settings& settings);

// `clock` must outlive the signer.
DirectSigner s3_signer(const S3Settings& hot, const std::optional<S3Settings>& cold,
                       const platform::Clock& clock = platform::system_clock());

}  // namespace ferrolune::store::http
