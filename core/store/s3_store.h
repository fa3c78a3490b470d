// The store of the settings' kind "s3": a backup kept in S3 buckets, the hot
// one and optionally a cold one, built from the user's settings.
//
// The settings are taken as the user gave them, except that every '/' at the
// end of an endpoint is dropped (a URL's path follows it). `s3_signer` signs
// for both buckets; `open_s3` puts the HTTP store over it, keyed under the hot
// bucket's prefix, with the I/O time-out and retry base of every network
// store:
//   HttpStore<DirectSigner>(s3_signer(hot, cold), hot.prefix, kIoTimeout, kRetryBase)
// Nothing is sent to storage when either is made.
//
// Pure functions; thread-safe. The store is shared by reference count.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/json/json_record.h"
#include "core/store/direct_signer.h"
#include "core/store/sigv4.h"
#include "core/store/store.h"
#include "platform/clock.h"

namespace ferrolune::store::http {

// The I/O time-out and the first retry wait of every store on the network.
inline constexpr std::chrono::milliseconds kIoTimeout{60'000};
inline constexpr std::chrono::milliseconds kRetryBase{250};

// One bucket's settings, as the settings hold it and as the store is opened
// with it: one type, so nothing is lost between reading the settings and
// opening the store. The keys are kept as plain text: the settings file is
// private to the user and the accepted copy is sealed.
struct S3Settings {
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string access_key;
  std::string secret_key;
  std::string prefix;
  bool operator==(const S3Settings&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = S3Settings;
    return record<S>("S3Config", field("endpoint", &S::endpoint, required),
                     field("region", &S::region, required), field("bucket", &S::bucket, required),
                     field("access_key", &S::access_key, required),
                     field("secret_key", &S::secret_key, required),
                     field("prefix", &S::prefix, defaulted));
  }
};

sigv4::S3Target s3_target(const S3Settings& settings);

// `clock` must outlive the signer.
DirectSigner s3_signer(const S3Settings& hot, const std::optional<S3Settings>& cold,
                       const platform::Clock& clock = platform::system_clock());

std::shared_ptr<Store> open_s3(const S3Settings& hot, const std::optional<S3Settings>& cold);

}  // namespace ferrolune::store::http
